#pragma once

#include "cli/option_parser.h"

// The options of the kymctl commands that take theirs through TakeOptions. The help table
// (usage.cpp) names the same tables, and a test keeps each command's syntax line listing
// every option of its table.
namespace kym::cli {

inline constexpr OptionRule kLogOptions[] = {
    {"--csv", "FILE", "a value"},  {"--packets", "N", "a value"},
    {"--seconds", "S", "a value"}, {"--start", "caret|cmdbyte|none", "a value"},
    {"--overwrite", ""},           {"--append", ""},
    {"--give-up", "S", "a value"},
};

inline constexpr OptionRule kCommandByteOption{"--cmd-byte", "B", "FC, FD, FE, FF or F9"};
// mem read/write, cmdbyte discover and zigbee.
inline constexpr OptionRule kMemOptions[] = {kCommandByteOption};
inline constexpr OptionRule kCmdByteOptions[] = {kCommandByteOption, {"--special", ""}};

inline constexpr OptionRule kWiFlySetupOptions[] = {
    {"--from-bridge", ""},     {"--ftp-host", "HOST"},    {"--remote-host", "HOST"},
    {"--remote-port", "PORT"}, {"--ftp-command", "TEXT"},
};

}  // namespace kym::cli
