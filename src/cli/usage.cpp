#include "cli/session.h"

namespace kym::cli {

const char kUsageText[] =
    "usage: kymctl [--serial PORT [--baud N] | --tcp-client HOST:PORT | --tcp-server PORT]\n"
    "              COMMAND ...\n"
    "commands:\n"
    "  ports                          list serial ports: name and description, one a line\n"
    "  send [--wait S] [--hex] [--] TEXT...  write each TEXT (escapes \\r \\n \\t \\\\ \\xHH),\n"
    "                                 then print what arrives for S seconds (default 1)\n"
    "  settings read                  print the monitor's decoded settings\n"
    "  press CAPTION [VALUE [VALUE2]] [--channel NN] [--read]\n"
    "                                 press a settings-page button (SET#32 / SET#33 for the two "
    "SETs)\n"
    "  log --csv FILE [--packets N] [--seconds S] [--start caret|cmdbyte|none]\n"
    "      [--overwrite|--append] [--give-up S]\n"
    "                                 log real-time packets, one CSV line per accepted packet;\n"
    "                                 an existing FILE needs --overwrite or --append; without a\n"
    "                                 link for S seconds (default 60, 0 = never) it gives up\n"
    "  fw upload FILE.fmw [--com|--eng] [--send-bootload] [--yes]\n"
    "  fw program FILE.s19 [--engine] [--use-entry] [--yes]\n"
    "  fw gen FILE.s19 [--engine] [--out DIR]   write the .fmw; print its path\n"
    "  fw info FILE.s19                        version, slots, records, erase blocks, ranges\n"
    "  fmw decode FILE.fmw [--out DIR]         older-monitor decode; print the .bin path\n"
    "  xbee preset [--yes]            preset the XBee radio behind the monitor (serial only);\n"
    "                                 questions are answered Yes only with --yes\n"
    "  xbee discover                  search the ZigBee network and list every node\n"
    "  xbee test                      discover, then test which monitor answers behind each node\n"
    "  xbee send TEXT                 write TEXT and CR to the radio, print the reply for 1 s\n";

}  // namespace kym::cli
