// kymctl's "fw upload" and "fw program" against the simulated monitor over a pseudo-terminal.
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "cli/fw_device_commands.h"
#include "file_contents.h"
#include "run_task.h"
#include "sim/bootloader.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"

namespace kym::cli {
// Gives kym::cli::kUsageText a definition in this test binary, so the linked cli code that refers
// to it resolves; `extern` keeps the const at external linkage instead of the internal linkage a
// namespace-scope const would get.
extern const char kUsageText[] = "usage: kymctl (test)\n";
}

using kym::test::RunTask;
using Processor = sim::Bootloader::Processor;

namespace {

// Fixture folder from the build-defined KYM_FW_DATA macro; the damaged-file rows start from a
// fixture read from it.
const QString kData = QStringLiteral(KYM_FW_DATA);

using kym::test::ReadFile;

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What kymctl writes to stderr while it lives.
class StderrCapture {
 public:
  // stderr is flushed before the swap so text already buffered goes to the old target. dup keeps
  // the original descriptor in saved_, dup2 points descriptor 2 at the file, and the FILE is
  // closed at once because descriptor 2 now holds its own reference to the open file.
  explicit StderrCapture(const QString& path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "w");
    ::dup2(::fileno(file), STDERR_FILENO);
    std::fclose(file);
  }
  ~StderrCapture() { Restore(); }
  // Restores first, so everything kymctl wrote is flushed into the file before it is read, and
  // later QVERIFY2 failure text reaches the real stderr.
  QString Text() {
    Restore();
    return QString::fromLocal8Bit(ReadFile(path_));
  }

 private:
  // Safe to call twice: the first call sets saved_ to -1, so the destructor after Text() does
  // nothing.
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  QString path_;
  int saved_ = -1;
};

// The simulated monitor on a pseudo-terminal and kymctl's session on the other end.
struct CliRig {
  // opened records whether ServePty returned a link path; each test checks it before running
  // kymctl against options.port.
  CliRig() {
    opened = !monitor.ServePty(dir.filePath(QStringLiteral("kym"))).isEmpty();
    options.transport = kym::Transport::kSerial;
    options.port = monitor.LinkPath();
  }
  QTemporaryDir dir;
  sim::Monitor monitor;
  // device and boot hold the monitor, so they are declared after it: members are built in
  // declaration order and destroyed in reverse, and the monitor outlives both.
  sim::KymDevice device{monitor};
  sim::Bootloader boot{monitor, device};
  kym::cli::ConnectionOptions options;
  bool opened = false;
};

}  // namespace

class TestBootloaderCli : public QObject {
  Q_OBJECT

 private slots:
  void flashes_data();
  void flashes();
  void stopsAtQuestionWithoutYes();
  void damagedFileSendsNothing_data();
  void damagedFileSendsNothing();
  void silenceMidUploadSaysStillInBootloader();
  void noBootloaderAnswerSaysSo();
  void fileForTheOtherProcessorSendsNothing();
};

// Two paths that both end in a programmed image: a COM upload to a unit put in its bootloader
// beforehand, and an ENG program run that relies on --use-entry instead.
void TestBootloaderCli::flashes_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("engine");
  QTest::addColumn<bool>("enter_first");
  const QString data = QStringLiteral(KYM_FW_DATA "/");
  QTest::newRow("upload COM, unit already in its bootloader")
      << QStringList{"upload", data + "kym_small_com.fmw", "--com", "--yes"} << false << true;
  QTest::newRow("program ENG with the entry")
      << QStringList{"program", data + "kym_small.s19", "--engine", "--use-entry"} << true << false;
}

void TestBootloaderCli::flashes() {
  QFETCH(QStringList, args);
  QFETCH(bool, engine);
  QFETCH(bool, enter_first);
  QTemporaryDir dir;
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  sim::Bootloader boot(monitor, device);
  QVERIFY(!monitor.ServePty(dir.filePath(QStringLiteral("kym"))).isEmpty());
  // Only the upload row enters the bootloader ahead of time; the program row must get there
  // through its own arguments.
  if (enter_first) boot.Enter(engine ? Processor::kEng : Processor::kCom);

  // The session answers its questions by itself only when the arguments carry --yes, as the upload
  // row does.
  kym::cli::Session session(args.contains(QStringLiteral("--yes")));
  kym::cli::ConnectionOptions options;
  options.transport = kym::Transport::kSerial;
  options.port = monitor.LinkPath();
  const auto code = RunTask(kym::cli::RunFwDevice(session, options, args), 30000);
  QCOMPARE(code, std::optional<int>(0));
  // Exactly one quit shows the run finished its sequence instead of stopping partway.
  QCOMPARE(boot.Quits(), 1);
  // 8 code records of 32 bytes, 2 paged records and the 96-byte jump table.
  QCOMPARE(boot.Programmed(engine ? Processor::kEng : Processor::kCom).size(),
           8 * 32 + 2 * 32 + 96);
}

void TestBootloaderCli::stopsAtQuestionWithoutYes() {
  QTemporaryDir dir;
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  sim::Bootloader boot(monitor, device);
  QVERIFY(!monitor.ServePty(dir.filePath(QStringLiteral("kym"))).isEmpty());
  boot.Enter(Processor::kCom);

  // No automatic yes, so kymctl has to stop at its question; exit code 1 and the refused text
  // naming the baud rate show it asked before touching the link.
  kym::cli::Session session(false);
  kym::cli::ConnectionOptions options;
  options.transport = kym::Transport::kSerial;
  options.port = monitor.LinkPath();
  const QStringList args{"upload", QStringLiteral(KYM_FW_DATA "/kym_small_com.fmw")};
  const auto code = RunTask(kym::cli::RunFwDevice(session, options, args));
  QCOMPARE(code, std::optional<int>(1));
  QVERIFY(session.prompter().RefusedQuestion().contains(QStringLiteral("19,200 baud")));
  // Gives any stray bytes time to reach the monitor before checking that none arrived.
  QTest::qWait(50);
  QVERIFY(monitor.ReceivedBytes().isEmpty());
}

void TestBootloaderCli::damagedFileSendsNothing_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("message");
  const QByteArray good = ReadFile(kData + QStringLiteral("/kym_small_com.fmw"));
  QVERIFY(good.endsWith("W82>"));
  // Cuts the file just after the last 'W' found at or before two-thirds of its length, so it ends
  // inside the records without the closing '>'.
  QTest::newRow("truncated") << good.left(good.lastIndexOf('W', good.size() * 2 / 3) + 1)
                             << "ends without \">\"";
  QByteArray bad_digit = good;
  bad_digit[good.size() / 2] = 'G';
  QTest::newRow("digit damaged") << bad_digit << "is not a hex digit";
  // A byte lost from the middle of a write: every digit is still hex, the write is short.
  const qsizetype write = good.indexOf('W', good.indexOf('W', good.indexOf('W') + 1) + 1);
  QTest::newRow("byte lost from a write")
      << QByteArray(good).remove(write + 20, 2) << "data bytes where its header says 32";
  // Both garbage rows are inserted just before the final '>', so the file still ends properly and
  // only the extra line is wrong.
  QTest::newRow("hex garbage line at the end")
      << QByteArray(good).insert(good.size() - 1, "\r\n4142434445") << "is not the quit command";
  QTest::newRow("text garbage line at the end")
      << QByteArray(good).insert(good.size() - 1, "\r\nsaved by mail client") << "is not a hex";
  // Starting at "WCC" drops everything before it, start letter included.
  QTest::newRow("no start letter") << good.mid(good.indexOf("WCC")) << "start letter";
}

// A damaged file is refused before the link opens: the unit is not probed and, above all,
// not sent into its bootloader.
void TestBootloaderCli::damagedFileSendsNothing() {
  QFETCH(QByteArray, text);
  QFETCH(QString, message);
  CliRig rig;
  QVERIFY(rig.opened);
  const QString file = rig.dir.filePath(QStringLiteral("damaged.fmw"));
  QVERIFY(WriteFile(file, text));

  kym::cli::Session session(true);
  // --send-bootload is given on purpose: if the file were checked only after the link opened, the
  // unit would be sent into its bootloader and Entries() or IsActive() would show it.
  const QStringList args{"upload", file, "--send-bootload", "--yes"};
  StderrCapture err(rig.dir.filePath(QStringLiteral("stderr")));
  const auto code = RunTask(kym::cli::RunFwDevice(session, rig.options, args), 30000);
  const QString printed = err.Text();
  QCOMPARE(code, std::optional<int>(1));
  QVERIFY2(printed.contains(QStringLiteral("Invalid firmware file")), qPrintable(printed));
  QVERIFY2(printed.contains(message), qPrintable(printed));
  QTest::qWait(100);
  QCOMPARE(rig.monitor.ReceivedBytes(), QByteArray());
  QVERIFY(rig.boot.Entries().isEmpty());
  QVERIFY(!rig.boot.IsActive());
}

// The unit stops answering halfway: kymctl fails and says the unit is still in its
// bootloader, and how to go on.
void TestBootloaderCli::silenceMidUploadSaysStillInBootloader() {
  CliRig rig;
  QVERIFY(rig.opened);
  // The bootloader is set to go silent partway through, after it has been entered, so kymctl has
  // to report the unit as still in its bootloader.
  rig.boot.SetFault(sim::Bootloader::Fault::kSilent, 3);
  kym::cli::Session session(true);
  const QStringList args{"upload", kData + QStringLiteral("/kym_small_com.fmw"), "--send-bootload",
                         "--yes"};
  StderrCapture err(rig.dir.filePath(QStringLiteral("stderr")));
  const auto code = RunTask(kym::cli::RunFwDevice(session, rig.options, args), 40000);
  const QString printed = err.Text();
  QCOMPARE(code, std::optional<int>(1));
  // A single entry command arrived, and with no quit the simulated unit stays active.
  QCOMPARE(rig.boot.Entries(), QList<QByteArray>{"B89"});
  QVERIFY(rig.boot.IsActive());
  QVERIFY2(printed.contains(QStringLiteral(
               "The monitor is still in its bootloader: upload the file again, without sending "
               "the bootload command.")),
           qPrintable(printed));
  QCOMPARE(rig.boot.Quits(), 0);
}

// Without --send-bootload a monitor running its firmware answers nothing: kymctl says it
// heard no bootloader and how to send the command, not that the monitor is in one.
void TestBootloaderCli::noBootloaderAnswerSaysSo() {
  CliRig rig;
  QVERIFY(rig.opened);
  kym::cli::Session session(true);
  const QStringList args{"upload", kData + QStringLiteral("/kym_small_com.fmw"), "--com", "--yes"};
  StderrCapture err(rig.dir.filePath(QStringLiteral("stderr")));
  const auto code = RunTask(kym::cli::RunFwDevice(session, rig.options, args), 40000);
  const QString printed = err.Text();
  QCOMPARE(code, std::optional<int>(1));
  QVERIFY2(printed.contains(QStringLiteral(
               "No answer from a bootloader: is the monitor in its bootloader? If not, upload with "
               "the bootload command (--send-bootload).")),
           qPrintable(printed));
  QVERIFY2(!printed.contains(QStringLiteral("still in its bootloader")), qPrintable(printed));
  // No bootloader step ran, since the unit was neither entered beforehand nor sent the bootload
  // command.
  QVERIFY(rig.boot.Steps().isEmpty());
}

void TestBootloaderCli::fileForTheOtherProcessorSendsNothing() {
  CliRig rig;
  QVERIFY(rig.opened);
  kym::cli::Session session(true);
  // A COM file given with --eng and --send-bootload: the mismatch must be caught from the file
  // before anything is sent.
  const QStringList args{"upload", kData + QStringLiteral("/kym_small_com.fmw"), "--eng",
                         "--send-bootload", "--yes"};
  StderrCapture err(rig.dir.filePath(QStringLiteral("stderr")));
  const auto code = RunTask(kym::cli::RunFwDevice(session, rig.options, args), 30000);
  const QString printed = err.Text();
  QCOMPARE(code, std::optional<int>(1));
  QVERIFY2(printed.contains(QStringLiteral("for the communication processor (COM, start letter "
                                           "I), not for the metering engine (ENG)")),
           qPrintable(printed));
  QVERIFY2(printed.contains(QStringLiteral("Give --com for it.")), qPrintable(printed));
  QTest::qWait(100);
  QCOMPARE(rig.monitor.ReceivedBytes(), QByteArray());
  QVERIFY(rig.boot.Entries().isEmpty());
}

QTEST_GUILESS_MAIN(TestBootloaderCli)
#include "test_bootloader_cli.moc"
