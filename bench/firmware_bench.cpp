// Times the S19 parse and the bootloader command building against objcopy and srec_cat reading
// the same file, and prints the ratios (ours / theirs: below 1 is faster than the tool).
//
//   firmware_bench [--quick]
//
// Both inputs are written by srec_cat in this run: the largest image the bootloader's page
// slots can hold (code 2080..FB9F, vectors, pages 2, 4, 5, 6 and 7 in full), and 16 MiB of S2
// records, which the parse checks line by line before it stops at page 8.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "firmware/bootloader_commands.h"
#include "firmware/firmware_image.h"
#include "firmware/fmw_file.h"

namespace {

bool Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // Waits with no time limit. A failed start, a crash and a nonzero exit code all count as failure
  // and print the tool's standard error.
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "failed: %s %s\n%s\n", qPrintable(program), qPrintable(args.join(' ')),
                 p.readAllStandardError().constData());
    return false;
  }
  return true;
}

// Best of `rounds` wall-clock times, in seconds; a negative value when the step failed.
double Best(int rounds, const std::function<bool()>& step) {
  double best = -1;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer timer;
    timer.start();
    // One failed round makes the whole result -1, even after earlier rounds succeeded.
    if (!step()) return -1;
    const double s = timer.nsecsElapsed() / 1e9;
    // Keeping the minimum discards rounds slowed by other load on the machine.
    if (best < 0 || s < best) best = s;
  }
  return best;
}

bool OursOn(const QString& path, bool whole_run) {
  // The file is read again on each round, so reading it is part of the timed work, as it is for
  // the external tools.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  kym::ParseOutcome parsed = kym::ParseS19(file.readAll());
  if (!parsed.ok()) {
    std::fprintf(stderr, "refused: %s\n", qPrintable(parsed.error));
    return false;
  }
  // Without whole_run the step ends after building the command list, and an empty list counts as
  // failure.
  if (!whole_run) return !kym::BuildCommandList(parsed.image, false, 48).isEmpty();
  QString error;
  // Relocation changes parsed.image in place, and the .fmw text is then generated from the
  // relocated image.
  if (!kym::RelocateVectors(parsed.image, &error)) {
    std::fprintf(stderr, "refused: %s\n", qPrintable(error));
    return false;
  }
  const kym::FmwOutcome fmw = kym::GenerateFmwText(parsed.image, false, 48);
  if (!fmw.ok()) std::fprintf(stderr, "refused: %s\n", qPrintable(fmw.error));
  return fmw.ok();
}

void Report(const char* title, const QString& path, bool whole_run, int rounds,
            const QString& objcopy, const QString& srec_cat, const QString& scratch) {
  const double ours = Best(rounds, [&] { return OursOn(path, whole_run); });
  const double obj = Best(rounds, [&] {
    // objcopy writes a real output file, and scratch is overwritten on each round.
    return Run(objcopy, {"-I", "srec", "-O", "binary", path, scratch});
  });
  // srec_cat reads and converts the whole file but discards its output.
  const double cat = Best(rounds, [&] { return Run(srec_cat, {path, "-o", "/dev/null"}); });
  std::printf("%s (%.1f MB of text)\n", title, QFileInfo(path).size() / 1e6);
  std::printf("  kym %-26s %8.4f s\n", whole_run ? "parse+relocate+commands+fmw" : "parse+commands",
              ours);
  std::printf("  objcopy -O binary              %8.4f s   ratio %.2f\n", obj, ours / obj);
  std::printf("  srec_cat -o /dev/null          %8.4f s   ratio %.2f\n", cat, ours / cat);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool quick = app.arguments().contains(QStringLiteral("--quick"));
  const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
  const QString srec_cat = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
  // Both tools are needed here: srec_cat also writes the inputs, and objcopy is the other
  // reference.
  if (objcopy.isEmpty() || srec_cat.isEmpty()) {
    std::fprintf(stderr, "firmware_bench needs objcopy (binutils) and srec_cat (srecord)\n");
    return 1;
  }
  QTemporaryDir dir;
  const QString fill = QStringLiteral("KYM firmware benchmark data, not for any device. ");
  const QString largest = dir.filePath(QStringLiteral("largest.s19"));
  // Three generated ranges: a short run of given bytes at 0x2080, filler text up to 0xFBA0, and
  // given bytes over 0xFFC0..0x10000.
  QStringList args{"-generate",
                   "0x2080",
                   "0x2086",
                   "-repeat-data",
                   "0",
                   "0",
                   "0",
                   "2",
                   "13",
                   "0x43",
                   "-generate",
                   "0x2086",
                   "0xFBA0",
                   "-repeat-string",
                   fill,
                   "-generate",
                   "0xFFC0",
                   "0x10000",
                   "-repeat-data",
                   "0x20",
                   "0x80"};
  for (const char* page : {"0x02", "0x04", "0x05", "0x06", "0x07"}) {
    // Each page's range is built from its prefix: "0x04" gives "0x040000" to "0x04FFFF".
    args << "-generate" << QString::fromLatin1(page) + "0000" << QString::fromLatin1(page) + "FFFF"
         << "-repeat-string" << fill;
  }
  // -address-length=2 asks for 16-bit addresses, and -Output_Block_Size 32 limits each record to
  // 32 data bytes.
  args << "-o" << largest << "-address-length=2"
       << "-Output_Block_Size"
       << "32";
  const QString big = dir.filePath(QStringLiteral("s2_16mib.s19"));
  // With --quick the S2 file ends at 0x100000 (1 MiB) instead of 0x1000000 (16 MiB).
  const QString big_end = quick ? QStringLiteral("0x100000") : QStringLiteral("0x1000000");
  if (!Run(srec_cat, args) ||
      !Run(srec_cat, {"-generate", "0", big_end, "-repeat-string", fill, "-o", big,
                      "-address-length=3", "-Output_Block_Size", "32"})) {
    return 1;
  }
  const QString scratch = dir.filePath(QStringLiteral("out.bin"));
  // The image goes through the full pipeline. The large S2 file is timed through parse and command
  // building only, with fewer rounds because each round is slow.
  Report("largest KYM image", largest, true, quick ? 2 : 10, objcopy, srec_cat, scratch);
  Report(quick ? "1 MiB of S2 records" : "16 MiB of S2 records", big, false, quick ? 1 : 3, objcopy,
         srec_cat, scratch);
  return 0;
}
