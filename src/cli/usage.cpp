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
    "  wifly setup [--from-bridge] [--ftp-host HOST] [--remote-host HOST] [--remote-port PORT]\n"
    "              [--ftp-command TEXT] [--yes]\n"
    "                                 the Command Center's guided WiFly set-up; Ctrl-C quits\n"
    "  wifly script com-idle-0|com-idle-44|ap-web-app|factory-reset|auto-update [--yes]\n"
    "  wifly key CAPTION [VALUE]      press one WiFly panel key (VALUE fills its box first)\n"
    "  hf preset                      the \"HF commands\" script\n"
    "  wiznet-serial blind|ack        the WIZnet serial command keys\n";

}  // namespace kym::cli
