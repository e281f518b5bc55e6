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
    "LMD-7720 (command byte: the stored CMDbyte unless --cmd-byte FC|FD|FE|FF|F9):\n"
    "  mem read ADDR                  print memory cell ADDR (0..255)\n"
    "  mem write ADDR VALUE           write the cell, then read it back\n"
    "  cmdbyte discover               print the unit's command byte (FC..FF)\n"
    "  cmdbyte set FC|FD|FE|FF [--special] [--yes]   change it (KCA; KCB with --special)\n"
    "  zigbee status|enable|disable [--yes]          ZigBee cell 24\n"
    "  gateway search [--direct HOST] [--json] [NET]   find Corvex gateways (one second)\n"
    "  gateway set MAC KEY=VALUE... [--direct HOST] [NET]   change a gateway's settings\n"
    "  gateway upload MAC FILE.bin [--direct HOST] [NET]    upload WIZnet module firmware\n"
    "      NET: --broadcast ADDR --udp-port N --local-port N --tcp-port N --upload-port N\n"
    "      (each overrides its setting for this run; keys are those of search --json)\n";

}  // namespace kym::cli
