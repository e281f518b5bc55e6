#pragma once

#include <QByteArray>
#include <QString>

namespace kym::logger {

// The firmware's eleven flag bytes, at memory addresses 168..178, and what each bit says.
constexpr int kDumpFirstAddress = 128;
constexpr int kFirstFlagAddress = 168;
constexpr int kFlagBytes = 11;

struct FlagsView {
  QString text;   // the viewer's text, lines ending CR LF
  QString error;  // why the dump could not be read (text then empty)
};

// Reads a memory dump (pairs of hexadecimal digits, blanks and line ends between them
// allowed, the first pair at address 128) and describes the flag bytes.
FlagsView ViewFlags(const QByteArray& dump);

}  // namespace kym::logger
