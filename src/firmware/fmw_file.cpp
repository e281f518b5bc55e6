/*
 * Builds and reads the .fmw firmware text, where each bootloader command is hex, commands are
 * separated by "W" and ">" closes the sequence. For writing, GenerateFmwText turns an image's
 * command list into that text. RearrangeFmwText then moves a few commands by searching for their
 * encoded hex, and SameCommands rejects any result that is not a pure reordering; FmwFileName and
 * WriteRawFile name and save it. For replay, ReadFmwFile reads the file, ReadFmwBlocks turns its
 * fields into byte blocks, CheckFmwCommands checks them as one command sequence and CheckFmwTarget
 * matches the start letter to the chosen processor. The readers and the rearrangement return an
 * error text and no partial blocks or text when they fail.
 */
#include "firmware/fmw_file.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>

#include "firmware/hex_digits.h"

namespace kym {

namespace {

// One write command of a 32-byte record in the file text: header, data, separator.
constexpr qsizetype kThreeWrites = 3 * (10 + 64 + 1);
// Sync and the first three erase commands, each with its separator.
constexpr qsizetype kSyncAndThreeErases = 3 + 3 * 9;
// An erase command in the text is 4 bytes as 8 hex digits plus the "W" after it, so a match on "W"
// + erase hex ends 1 + 9 characters later, at the next command. kThreeWrites likewise counts three
// 32-byte writes: 3 × (10 header digits + 64 data digits + "W") = 225.
constexpr qsizetype kEraseLength = 9;

// Gives the hex of the bytes alone, so markers can be searched for in the file text.
QByteArray HexOf(QByteArrayView bytes) {
  QByteArray out;
  FirmwareToHex(bytes, out);
  return out;
}

QString Refusal(const QString& what) {
  return QStringLiteral("Cannot create the firmware file: %1 Nothing was written.").arg(what);
}

// The rearrangement may move commands but must never cut one: the header up to its "<" and
// the sorted hex of the commands must stay the same.
QList<QByteArrayView> SortedCommandHex(QByteArrayView text) {
  // With no "<" the search gives -1 and the commands start at character 0. Hex digits never
  // include "W", so every "W" here is a command boundary.
  const qsizetype open = text.indexOf('<');
  const qsizetype end = text.lastIndexOf('>');
  QList<QByteArrayView> commands;
  qsizetype start = open + 1;
  for (qsizetype k = start; k < end; ++k) {
    if (text[k] == 'W') {
      commands.append(text.sliced(start, k - start));
      start = k + 1;
    }
  }
  // The piece after the last "W" ends at the last ">"; max keeps its length at zero when ">" is
  // missing or comes before it.
  commands.append(text.sliced(start, std::max<qsizetype>(0, end - start)));
  // Sorting makes the comparison ignore order: two texts match only when they hold the same
  // commands the same number of times.
  std::sort(commands.begin(), commands.end());
  return commands;
}

bool SameCommands(const QByteArray& before, const QByteArray& after) {
  // The result must still close with exactly one ">" and keep the header through its "<" unchanged
  // before its commands are compared.
  if (!after.endsWith('>') || after.count('>') != 1 ||
      before.left(before.indexOf('<') + 1) != after.left(after.indexOf('<') + 1)) {
    return false;
  }
  return SortedCommandHex(before) == SortedCommandHex(after);
}

// The offset lets ReadFmwBlocks report an error as a character position in the whole file rather
// than in the field.
struct Field {
  qsizetype offset;  // of the field's first character in the file
  QByteArrayView text;
};

// The file's values as a text file's fields: separated by commas or line ends, blanks around
// them dropped, a quoted value taken without its quotes.
QList<Field> SplitFields(QByteArrayView t) {
  QList<Field> fields;
  qsizetype i = 0;
  // Running out of text counts as a field end, so every scan below stops at the text's end.
  const auto is_end = [&](qsizetype k) {
    return k >= t.size() || t[k] == ',' || t[k] == '\r' || t[k] == '\n';
  };
  while (i < t.size()) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    qsizetype start = i;
    qsizetype stop;
    // A quoted value runs to the next quote, or to the text's end when none follows; whatever
    // stands after the closing quote up to the separator is skipped. For example, ` "ab" ,cd `
    // gives "ab" and "cd".
    if (i < t.size() && t[i] == '"') {
      start = ++i;
      while (i < t.size() && t[i] != '"') ++i;
      stop = i;
      while (!is_end(i)) ++i;
    } else {
      while (!is_end(i)) ++i;
      stop = i;
      while (stop > start && (t[stop - 1] == ' ' || t[stop - 1] == '\t')) --stop;
    }
    fields.append({start, t.sliced(start, stop - start)});
    // Steps over the separator. A CR LF pair thus yields an empty field between them, which holds
    // no commands; a separator at the very end adds no empty field, and an empty text gives no
    // fields.
    ++i;
  }
  return fields;
}

// A type letter that would cut or spoil the file name (a path separator, a NUL or another
// control character, or a character Windows refuses in names) is written as "n".
bool CanStandInFileName(const QByteArray& letter) {
  // An empty letter passes here and adds nothing to the name.
  for (char c : letter) {
    const quint8 code = quint8(c);
    if (code < 0x20 || code == 0x7F || QByteArrayView("\"<>:/\\|?*").contains(c)) return false;
  }
  return true;
}

}  // namespace

// Example: major "3", empty minor and letter "/" give "KYM_n Firmware 3.n.fmw".
QString FmwFileName(const VersionInfo& version) {
  const auto or_n = [](const QByteArray& t) {
    return t.isEmpty() ? QStringLiteral("n") : QString::fromLatin1(t);
  };
  const QString letter = CanStandInFileName(version.type_letter)
                             ? QString::fromLatin1(version.type_letter)
                             : QStringLiteral("n");
  return QStringLiteral("KYM_") + letter + QStringLiteral(" Firmware ") + or_n(version.major) +
         QLatin1Char('.') + or_n(version.minor) + QStringLiteral(".fmw");
}

QByteArray FmwTextFromCommands(const VersionInfo& version,
                               const QList<BootloaderCommand>& commands) {
  QByteArray text;
  // Only the letters C and E get a header. For any other letter the text starts with the first
  // command's hex, except that a double-quote letter gets a lone "<" in front at the end.
  if (version.type_letter == "C") {
    text = "KYMcom Ver" + version.major + '.' + version.minor + '<';
  } else if (version.type_letter == "E") {
    text = "KYMeng Ver" + version.major + '.' + version.minor + '<';
  }
  // Counts the header, two digits per command byte plus a "W" each, and the closing ">"; the extra
  // one leaves room for a prepended "<".
  qsizetype size = text.size() + 1;
  for (const BootloaderCommand& c : commands) size += 2 * (c.bytes.size() + c.data.size()) + 1;
  text.reserve(size + 1);
  for (const BootloaderCommand& c : commands) {
    FirmwareToHex(c.bytes, text);
    FirmwareToHex(c.data, text);
    // With the quit command last, the text ends in its hex directly followed by ">".
    if (c.kind != BootloaderCommand::Kind::kQuit) text.append('W');
  }
  text.append('>');
  if (version.type_letter == "\"") text.prepend('<');
  return text;
}

FmwOutcome RearrangeFmwText(QByteArray t, bool zadadure, int offset) {
  // Kept to prove at the end that the moves only reordered commands.
  const QByteArray original = t;
  // Each marker is a command encoded with the text's offset and turned to hex, so a plain text
  // search finds it. "E\x02" matches any erase whose address starts with page 2.
  const QByteArray sync = HexOf(EncodeString(QByteArray(1, char(252)), offset));
  const QByteArray erase_code = HexOf(EncodeString("E", offset));
  const QByteArray erase_2080 = HexOf(EncodeString(QByteArray("E\x00\x20\x80", 4), offset));
  const QByteArray erase_fba0 = HexOf(EncodeString(QByteArray("E\x00\xFB\xA0", 4), offset));
  const QByteArray write_fba0 = HexOf(EncodeString(QByteArray("W\x00\xFB\xA0\x20", 5), offset));
  const QByteArray erase_page2 = HexOf(EncodeString(QByteArray("E\x02", 2), offset));

  FmwOutcome out;
  const auto refuse = [&](const QString& what) {
    out.error = Refusal(what);
    return out;
  };

  // 1-3: the first three writes go right after the first three erases.
  const qsizetype first = t.indexOf(sync + 'W' + erase_2080 + 'W');
  if (first < 0) {
    return refuse(
        QStringLiteral("the image has no erase block at 2080 right after the sync "
                       "command (page 0 must start at 2080)."));
  }
  const qsizetype p = first + kSyncAndThreeErases;
  // The 225 characters after the last erase (its "W" plus 9 characters on) are taken out and put
  // at p.
  const qsizetype last_erase = t.lastIndexOf('W' + erase_code);
  if (last_erase < 0) return refuse(QStringLiteral("the image has no erase commands."));
  const qsizetype q = last_erase + 1 + kEraseLength;
  const QByteArray s = t.mid(q, kThreeWrites);
  t.remove(q, kThreeWrites);
  // The removal can leave the text shorter than p; inserting past the end is refused instead.
  if (p > t.size()) return refuse(QStringLiteral("the image is too small to rearrange."));
  t.insert(p, s);

  // 4-5: the jump table's block is erased first.
  const qsizetype table_erase = t.indexOf('W' + erase_fba0);
  if (table_erase < 0) {
    return refuse(QStringLiteral("the image has no erase block at FBA0 (the vector jump table)."));
  }
  // The FBA0 erase and the "W" before it are removed, then put back with a "W" after them before
  // the 2080 erase, which directly follows the sync.
  t.remove(table_erase, 1 + erase_fba0.size());
  const qsizetype block_2080 = t.indexOf(erase_2080 + 'W');
  if (block_2080 < 0) return refuse(QStringLiteral("the erase block at 2080 was cut."));
  t.insert(block_2080, erase_fba0 + 'W');

  // 6-7: and written right after that erase.
  const qsizetype table_write = t.indexOf('W' + write_fba0);
  if (table_write < 0) {
    return refuse(
        QStringLiteral("the image has no 32-byte write at FBA0 (the vector jump "
                       "table)."));
  }
  const QByteArray s2 = t.mid(table_write + 1, kThreeWrites);
  t.remove(table_write + 1, kThreeWrites);
  const qsizetype table_block = t.indexOf(erase_fba0 + 'W');
  if (table_block < 0) return refuse(QStringLiteral("the erase block at FBA0 was cut."));
  t.insert(table_block + kEraseLength, s2);

  // 8: the last erase of page 2 goes first, except on the ZAdadure device.
  if (!zadadure) {
    const qsizetype page2 = t.lastIndexOf('W' + erase_page2);
    if (page2 < 0) {
      return refuse(
          QStringLiteral("the image has no page 2 (no S2 records at page 2), which a "
                         "communication processor image needs."));
    }
    const QByteArray s3 = t.mid(page2 + 1, kEraseLength);
    t.remove(page2 + 1, kEraseLength);
    const qsizetype target = t.indexOf(erase_2080 + 'W');
    if (target < 0) return refuse(QStringLiteral("the erase block at 2080 was cut."));
    t.insert(target, s3);
  }

  // A move that caught part of a command changes the sorted pieces and is refused. This happens,
  // for instance, when a moved write is not 32 bytes long, so 225 characters end inside another
  // command.
  if (!SameCommands(original, t)) {
    return refuse(
        QStringLiteral("the commands cannot be rearranged without cutting one (the "
                       "first three records of page 0 and the jump table must be 32-byte "
                       "records)."));
  }
  out.text = std::move(t);
  return out;
}

// The same offset goes to both steps, since the rearrangement finds commands only by their encoded
// hex.
FmwOutcome GenerateFmwText(const FirmwareImage& image, bool zadadure, int offset) {
  return RearrangeFmwText(
      FmwTextFromCommands(image.version, BuildCommandList(image, zadadure, offset)), zadadure,
      offset);
}

FmwBlocks ReadFmwBlocks(QByteArrayView file_text) {
  FmwBlocks out;
  // Block 0 collects the bytes before the first "W", the start command.
  out.blocks.append(QByteArray());
  const auto fail = [&](qsizetype offset, const QString& what) {
    out.blocks.clear();
    out.error =
        QStringLiteral("Invalid firmware file at character %1: %2").arg(offset + 1).arg(what);
    return out;
  };
  for (const Field& field : SplitFields(file_text)) {
    const QByteArrayView f = field.text;
    const qsizetype open = f.indexOf('<');
    // Each field is read from just after its own first "<", so a header such as "KYMcom Ver1.2" is
    // skipped; a field without "<" is read whole. A hex pair cannot span two fields.
    for (qsizetype k = open < 0 ? 0 : open + 1; k < f.size();) {
      const char c = f[k];
      // The first ">" ends reading successfully; anything after it is ignored.
      if (c == '>') return out;
      if (c == 'W') {
        // Checked before appending, so no more than kMaxFmwBlocks blocks are ever held.
        if (out.blocks.size() >= kMaxFmwBlocks) {
          return fail(field.offset + k, QStringLiteral("more than %1 blocks.").arg(kMaxFmwBlocks));
        }
        out.blocks.append(QByteArray());
        ++k;
        continue;
      }
      const int value = hex::PairValue(f, k);
      if (value < 0) {
        // When the first character is a hex digit, the second is at fault, and it may lie past the
        // field's end. Positions are 1-based in the whole file, so field offset 20 and k 5 give
        // character 26.
        const qsizetype bad = hex::DigitValue(c) < 0 ? k : k + 1;
        return fail(field.offset + bad, bad < f.size()
                                            ? QStringLiteral("'%1' is not a hex digit.")
                                                  .arg(QString::fromLatin1(f.sliced(bad, 1)))
                                            : QStringLiteral("a hex pair is cut short."));
      }
      out.blocks.last().append(char(value));
      k += 2;
    }
  }
  // Reaching the end of all fields without ">" means the file may be cut off, so no blocks are
  // returned.
  out.blocks.clear();
  out.error = QStringLiteral("Invalid firmware file: it ends without \">\" and may be incomplete.");
  return out;
}

namespace {

// Swaps the two 4-bit halves, so 0x3C becomes 0xC3; swapping twice gives the byte back.
quint8 SwapNibbles(quint8 b) { return quint8((b << 4) | (b >> 4)); }

// Larger than the biggest file the replay's block limit allows.
constexpr qint64 kMaxFmwFileSize = 64 * 1024 * 1024;

}  // namespace

QString CheckFmwCommands(const QList<QByteArray>& blocks) {
  const auto bad = [](qsizetype index, const QString& what) {
    return QStringLiteral("Invalid firmware file: block %1 %2 The file is damaged or incomplete.")
        .arg(index + 1)
        .arg(what);
  };
  if (blocks.size() < 3) {
    return QStringLiteral(
               "Invalid firmware file: it holds %1 block(s), fewer than a start, a sync and a quit "
               "command. The file is damaged or incomplete.")
        .arg(blocks.size());
  }
  // The start letter is compared as stored, not decoded.
  if (blocks[0] != "I" && blocks[0] != "J") {
    return bad(0, QStringLiteral("is not the start letter I or J."));
  }
  if (blocks[1].size() != 1) return bad(1, QStringLiteral("is not the one-byte sync command."));
  // The sync is the encoded byte 252: it gives away the offset the file was made with.
  const int offset = (252 - SwapNibbles(quint8(blocks[1][0]))) & 0xFF;
  const auto plain = [offset](char encoded) {
    return char((SwapNibbles(quint8(encoded)) + offset) & 0xFF);
  };
  const qsizetype last = blocks.size() - 1;
  // Every block between the sync and the last must decode to an erase or a write; an empty block
  // decodes to no command and is rejected.
  for (qsizetype i = 2; i < last; ++i) {
    const QByteArray& b = blocks[i];
    const char code = b.isEmpty() ? '\0' : plain(b[0]);
    if (code == 'E') {
      if (b.size() != 4) {
        return bad(i,
                   QStringLiteral("is an erase command of %1 bytes instead of 4.").arg(b.size()));
      }
    } else if (code == 'W') {
      if (b.size() < 5) return bad(i, QStringLiteral("is a write command cut short."));
      // A write is a code, three address bytes, a decoded length byte, then the data, so a 32-byte
      // write holds 37 bytes.
      const int length = quint8(plain(b[4]));
      if (length == 0 || b.size() - 5 != length) {
        return bad(i, QStringLiteral("is a write of %1 data bytes where its header says %2.")
                          .arg(b.size() - 5)
                          .arg(length));
      }
    } else {
      return bad(i, QStringLiteral("is not an erase or write command."));
    }
  }
  // A sequence of only start, sync and quit passes.
  if (blocks[last].size() != 1 || plain(blocks[last][0]) != 'X') {
    return bad(last, QStringLiteral("(the last) is not the quit command."));
  }
  return {};
}

QString CheckFmwTarget(const QList<QByteArray>& blocks, bool engine) {
  const QByteArray wanted = engine ? "J" : "I";
  // An empty list never matches and gets the same text as a wrong letter.
  if (!blocks.isEmpty() && blocks[0] == wanted) return {};
  if (engine) {
    return QStringLiteral(
        "This firmware file is for the communication processor (COM, start letter I), not for "
        "the metering engine (ENG): nothing was sent.");
  }
  return QStringLiteral(
      "This firmware file is for the metering engine (ENG, start letter J), not for the "
      "communication processor (COM): nothing was sent.");
}

FmwBlocks ReadFmwFile(const QString& path) {
  FmwBlocks out;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    out.error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
    return out;
  }
  // The size is checked before readAll, so an oversized file is never loaded.
  if (file.size() > kMaxFmwFileSize) {
    out.error = QStringLiteral("%1 is too large to be a firmware file.").arg(path);
    return out;
  }
  out = ReadFmwBlocks(file.readAll());
  if (!out.ok()) return out;
  // Blocks are cleared on a failed check, so no caller can send part of a damaged sequence.
  out.error = CheckFmwCommands(out.blocks);
  if (!out.ok()) out.blocks.clear();
  return out;
}

QString WriteRawFile(const QString& path, QByteArrayView text) {
  // QSaveFile replaces the file at path only on commit. If open or write fails, commit is never
  // reached and any old file stays as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), text.size()) != text.size() ||
      !file.commit()) {
    return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
  }
  return {};
}

}  // namespace kym
