/*
 * Carries out the firmware-file subcommands that need no monitor. RunFirmwareCommand matches the
 * first two words, and ParseOptions turns the rest into an Options that holds a misuse text. The
 * chosen handler (Generate, Info or DecodeOld) checks the file's extension and the output folder
 * before handing the work to the firmware library. Handlers print results on the out stream and
 * refusals on err with exit code 1, while UsageError reports bad words with exit code 2. The
 * two-argument overload binds the streams to stdout and stderr; the three-argument form takes any
 * streams.
 */
#include "cli/firmware_commands.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "core/settings_store.h"
#include "firmware/firmware_files.h"
#include "firmware/fmw_file.h"
#include "firmware/old_fmw.h"

namespace kym {

namespace {

// Syntax lines added to usage errors; each one lists the flags that its ParseOptions call allows.
constexpr char kGenSyntax[] = "fw gen FILE.s19 [--engine] [--out DIR]";
constexpr char kInfoSyntax[] = "fw info FILE.s19";
constexpr char kDecodeSyntax[] = "fmw decode FILE.fmw [--out DIR]";
// The refusal text used when the file's extension does not fit the subcommand.
constexpr char kImproperFile[] = "Improper File Name or Invalid File";

// An empty misuse means file, out_dir and engine are usable; otherwise misuse holds the first
// problem found.
struct Options {
  QString file;
  QString out_dir;
  bool engine = false;
  QString misuse;  // what is wrong with the words, if anything
  bool ok() const { return misuse.isEmpty(); }
};

// Words after the subcommand: one file, then the flags the subcommand allows.
Options ParseOptions(const QStringList& words, bool allow_engine, bool allow_out) {
  Options o;
  // The loop stops at the first misuse, so only one problem is reported. A flag the subcommand
  // does not allow falls to the last branch as "unexpected", and so does a second plain word once
  // file is set.
  for (qsizetype i = 0; i < words.size() && o.ok(); ++i) {
    const QString& w = words[i];
    if (w == QStringLiteral("--engine") && allow_engine) {
      o.engine = true;
    } else if (w == QStringLiteral("--out") && allow_out) {
      // At the last word --out has no value; otherwise i is advanced past the value so it is not
      // read as the file.
      if (i + 1 == words.size()) o.misuse = QStringLiteral("--out needs a DIR");
      if (i + 1 < words.size()) o.out_dir = words[++i];
    } else if (!w.startsWith(QStringLiteral("--")) && o.file.isEmpty()) {
      o.file = w;
    } else {
      o.misuse = QStringLiteral("unexpected ") + w;
    }
  }
  // Checked only when nothing else was wrong, so an earlier complaint wins.
  if (o.ok() && o.file.isEmpty()) o.misuse = QStringLiteral("no FILE given");
  return o;
}

// One line: what is wrong, the right form, and where to read more.
int UsageError(QTextStream& err, const QString& what, const char* syntax) {
  err << "kymctl: " << what;
  // A null syntax leaves out the usage part, as for an unknown command or a missing subcommand.
  if (syntax) err << "; usage: kymctl " << syntax;
  err << "; see kymctl --help" << Qt::endl;
  return 2;
}

// Uppercase hex padded on the left with zeros, e.g. Hex(0x2A, 4) gives "002A"; a wider value is
// not cut.
QString Hex(int value, int digits) {
  return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// Runs of consecutive bytes over a slot's records ("2080..217F").
QStringList AddressRanges(const PageSlot& slot, bool paged) {
  QStringList ranges;
  // end + 1 is -1 at the start, which no record start equals, so the first record opens a run; a
  // start of -1 tells flush that there is no run yet.
  int page = -1, start = -1, end = -2;
  const auto flush = [&] {
    if (start < 0) return;
    const QString prefix = paged ? Hex(page, 2) + QLatin1Char(':') : QString();
    ranges << prefix + Hex(start, 4) + QStringLiteral("..") + Hex(end, 4);
  };
  for (const ImageRecord& r : slot.records) {
    // For paged slots the page is the first two hex characters of the address text; every unpaged
    // record counts as page 0.
    const int r_page = paged ? r.address.left(2).toInt(nullptr, 16) : 0;
    const int r_start = r.Address16();
    // A record extends the run only on the same page and when it starts right after the last byte.
    // Example: 2080 with 0x80 bytes, then 2100 with 0x80 bytes, gives end 20FF and then 217F: one
    // range "2080..217F".
    if (r_page == page && r_start == end + 1) {
      end = r_start + r.data_length - 1;
      continue;
    }
    flush();
    page = r_page;
    start = r_start;
    end = r_start + r.data_length - 1;
  }
  // The last run is flushed after the loop; a slot with no records yields no ranges.
  flush();
  return ranges;
}

int Refuse(QTextStream& err, const QString& message) {
  err << message << Qt::endl;
  return 1;
}

int Generate(const Options& o, QTextStream& out, QTextStream& err) {
  if (!HasS19Extension(o.file)) return Refuse(err, QString::fromLatin1(kImproperFile));
  // With no --out the .fmw goes beside the source file.
  const QString dir = o.out_dir.isEmpty() ? QFileInfo(o.file).absolutePath() : o.out_dir;
  if (!QFileInfo(dir).isDir()) return Refuse(err, QStringLiteral("No such folder: %1").arg(dir));
  SettingsStore settings;
  const GenerateOutcome result =
      GenerateFmwFile(o.file, dir, o.engine, EncodeOffsetSetting(settings), nullptr);
  if (!result.ok()) return Refuse(err, result.error);
  // stdout keeps to the path, for scripts.
  if (!result.warning.isEmpty()) err << result.warning << Qt::endl;
  out << QDir::toNativeSeparators(result.fmw_path) << Qt::endl;
  return 0;
}

int Info(const Options& o, QTextStream& out, QTextStream& err) {
  if (!HasS19Extension(o.file)) return Refuse(err, QString::fromLatin1(kImproperFile));
  const LoadOutcome loaded = LoadFirmwareImage(o.file, nullptr);
  if (!loaded.ok()) return Refuse(err, loaded.error);
  const FirmwareImage& image = loaded.image;
  const VersionInfo& v = image.version;
  out << "version: " << QString::fromLatin1(v.major) << '.' << QString::fromLatin1(v.minor)
      << "  type: " << QString::fromLatin1(v.type_letter) << Qt::endl;
  out << "fmw name: " << FmwFileName(v) << Qt::endl;
  out << "paged slots: " << image.paged_slots << Qt::endl;
  // Slots 0 through paged_slots inclusive are listed, one more than paged_slots; slot 0 shows no
  // page prefix.
  for (int s = 0; s <= image.paged_slots; ++s) {
    const PageSlot& slot = image.page_slots[s];
    QStringList blocks;
    for (const QByteArray& b : slot.erase_blocks) blocks << QString::fromLatin1(b);
    out << "slot " << s << ": " << slot.records.size() << " records, " << slot.erase_blocks.size()
        << " erase blocks" << Qt::endl;
    out << "  ranges: " << AddressRanges(slot, s > 0).join(QLatin1Char(' ')) << Qt::endl;
    out << "  erase blocks: " << blocks.join(QLatin1Char(' ')) << Qt::endl;
  }
  // The left-out warning goes on stdout with the report, not on stderr.
  const QString left_out = LeftOutRecordsWarning(image);
  if (!left_out.isEmpty()) out << left_out << Qt::endl;
  return 0;
}

int DecodeOld(const Options& o, QTextStream& out, QTextStream& err) {
  if (!HasOldFmwExtension(o.file)) return Refuse(err, QString::fromLatin1(kImproperFile));
  // Unlike fw gen, the default output folder is the settings data folder, not the source file's
  // folder.
  const QString dir = o.out_dir.isEmpty() ? SettingsStore::DataFolder() : o.out_dir;
  if (!QFileInfo(dir).isDir()) return Refuse(err, QStringLiteral("No such folder: %1").arg(dir));
  QString error;
  // An empty staged path means staging failed, and error says why.
  const QString staged = StageFile(o.file, &error);
  if (staged.isEmpty()) return Refuse(err, error);
  SettingsStore settings;
  const DecodeOutcome result =
      Decode(o.file, staged, dir, SettingsStore::DataFolder(), OldFmwOffsetSetting(settings));
  if (!result.ok()) return Refuse(err, result.error);
  out << QDir::toNativeSeparators(result.bin_path) << Qt::endl;
  return 0;
}

}  // namespace

// value() gives empty strings for missing words, so short lists reach the checks at the end. Each
// subcommand allows its own flags: gen both --engine and --out, info neither, decode only --out.
int RunFirmwareCommand(const QStringList& args, QTextStream& out, QTextStream& err) {
  const QString group = args.value(0);
  const QString verb = args.value(1);
  const QStringList rest = args.mid(2);
  if (group == QStringLiteral("fw") && verb == QStringLiteral("gen")) {
    const Options o = ParseOptions(rest, true, true);
    return o.ok() ? Generate(o, out, err) : UsageError(err, o.misuse, kGenSyntax);
  }
  if (group == QStringLiteral("fw") && verb == QStringLiteral("info")) {
    const Options o = ParseOptions(rest, false, false);
    return o.ok() ? Info(o, out, err) : UsageError(err, o.misuse, kInfoSyntax);
  }
  if (group == QStringLiteral("fmw") && verb == QStringLiteral("decode")) {
    const Options o = ParseOptions(rest, false, true);
    return o.ok() ? DecodeOld(o, out, err) : UsageError(err, o.misuse, kDecodeSyntax);
  }
  // A group with no verb, such as "fw" alone, gets its own message.
  if (verb.isEmpty())
    return UsageError(err, group + QStringLiteral(" needs a subcommand"), nullptr);
  return UsageError(err, QStringLiteral("unknown command ") + group + u' ' + verb, nullptr);
}

int RunFirmwareCommand(const QStringList& args) {
  QTextStream out(stdout);
  QTextStream err(stderr);
  return RunFirmwareCommand(args, out, err);
}

}  // namespace kym
