/*
 * Runs the built kymctl program through RunKymctl against simulated monitors served on a pty or
 * over TCP, then checks the bytes the monitor received, stdout, stderr and the exit status. Usage
 * mistakes are expected to exit with 2 and a single stderr line, while failures at run time, such
 * as a port that will not open, exit with 1. The help texts, the man page made from them, and the
 * version line are held to fixed strings, because scripts and packaging read them. Each test
 * builds its own monitor and temporary folders, so the tests share no state beyond the settings
 * store that one test changes and resets.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "core/settings_store.h"
#include "process_run.h"
#include "sim/bootloader.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"

// kymctl's command lines are a contract with production scripts: run the real program.
class KymctlTest : public QObject {
  Q_OBJECT
 private slots:
  void SendWritesExactlyTheTextAndPrintsTheAnswer_data();
  void SendWritesExactlyTheTextAndPrintsTheAnswer();
  void SendOverTcp();
  void ExitStatus_data();
  void ExitStatus();
  void PressRefusesWhatIsNoNumber();
  void UsageErrorIsOneLine_data();
  void UsageErrorIsOneLine();
  void HelpListsEveryCommandAndOption();
  void CommandHelpShowsItsSyntax_data();
  void CommandHelpShowsItsSyntax();
  void VersionIsPrinted();
  void ManPageListsEveryCommand();
  void RefusedTcpConnectionSaysWhyAtOnce();
  void BusyServerPortSaysWhy();
  void TcpServerListensWhereTheSettingSays();
  void RelativeSerialPathIsTakenFromTheCurrentFolder();
  void FirmwareUploadSaysEachThingOnce_data();
  void FirmwareUploadSaysEachThingOnce();
};

namespace {

using Run = kym::test::ProcessRun;
using kym::test::RunKymctl;

}  // namespace

// The TEXT pieces are joined with nothing between them. The third row's wire is 14 bytes: ^^^ (3),
// RQSSRN (6), \r\n (2), then one byte each for \x00, \xFC and the backslash. The length is given
// explicitly because the literal holds a NUL. In hex mode each reply byte prints as two uppercase
// digits and a space, with one newline at the end.
void KymctlTest::SendWritesExactlyTheTextAndPrintsTheAnswer_data() {
  QTest::addColumn<QStringList>("text_args");
  QTest::addColumn<bool>("hex");
  QTest::addColumn<QByteArray>("wire");
  QTest::addColumn<QByteArray>("printed");
  QTest::newRow("plain") << QStringList{QStringLiteral("^^^RQSSRN")} << false
                         << QByteArray("^^^RQSSRN") << QByteArray("SRN 42\r\n");
  // After "--", "--yes" is text, not an option. The monitor has no reply for it, so nothing is
  // printed, yet the exit status is still 0.
  QTest::newRow("option-like text goes out as it is")
      << QStringList{QStringLiteral("--"), QStringLiteral("--yes")} << false << QByteArray("--yes")
      << QByteArray();
  QTest::newRow("escapes, pieces, hex output")
      << QStringList{QStringLiteral("^^^"), QStringLiteral("RQSSRN\\r\\n\\x00\\xfc\\\\")} << true
      << QByteArray("^^^RQSSRN\r\n\x00\xFC\\", 14) << QByteArray("53 52 4E 20 34 32 0D 0A \n");
}

void KymctlTest::SendWritesExactlyTheTextAndPrintsTheAnswer() {
  QFETCH(QStringList, text_args);
  QFETCH(bool, hex);
  QFETCH(QByteArray, wire);
  QFETCH(QByteArray, printed);
  sim::Monitor monitor;
  const QString pty = monitor.ServePty();
  monitor.AddReply("^^^RQSSRN", "SRN 42\r\n", 20);
  QStringList args{QStringLiteral("--serial"), pty, QStringLiteral("send"),
                   QStringLiteral("--wait"), QStringLiteral("1")};
  // --hex goes in before the text pieces, so it is read as an option of send rather than as text.
  if (hex) args << QStringLiteral("--hex");
  args << text_args;
  const Run run = RunKymctl(args);
  QCOMPARE(run.exit_code, 0);
  // Compares everything the monitor received, so any added line ending or lost escape byte shows
  // up here.
  QCOMPARE(monitor.ReceivedBytes(), wire);
  QCOMPARE(run.out, printed);
}

void KymctlTest::SendOverTcp() {
  sim::Monitor monitor;
  // Port 0 lets the system pick a free port; TcpPort reports the one it picked.
  QVERIFY(monitor.ListenTcp(0));
  monitor.AddReply("PING", "PONG", 0);
  // A fractional --wait of 0.5 seconds is accepted. The reply comes back unchanged, with no
  // newline added.
  const Run run =
      RunKymctl({QStringLiteral("--tcp-client"),
                 QStringLiteral("127.0.0.1:%1").arg(monitor.TcpPort()), QStringLiteral("send"),
                 QStringLiteral("--wait"), QStringLiteral("0.5"), QStringLiteral("PING")});
  QCOMPARE(run.exit_code, 0);
  QCOMPARE(run.out, QByteArray("PONG"));
  QCOMPARE(monitor.ReceivedBytes(), QByteArray("PING"));
}

// Usage rows exit with 2 before any port is touched: "x" is never opened in the bad-escape row.
// Only the row where the port really fails to open exits with 1, and its message carries the
// system's error text.
void KymctlTest::ExitStatus_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QByteArray>("message");
  QTest::newRow("no command") << QStringList{} << 2 << QByteArray("no command given");
  QTest::newRow("unknown command")
      << QStringList{QStringLiteral("frobnicate")} << 2 << QByteArray("unknown command");
  QTest::newRow("send without text")
      << QStringList{QStringLiteral("--serial"), QStringLiteral("/dev/null"),
                     QStringLiteral("send")}
      << 2 << QByteArray("send needs a TEXT");
  QTest::newRow("bad escape") << QStringList{QStringLiteral("--serial"), QStringLiteral("x"),
                                             QStringLiteral("send"), QStringLiteral("\\q")}
                              << 2 << QByteArray("bad escape");
  QTest::newRow("bad tcp address")
      << QStringList{QStringLiteral("--tcp-client"), QStringLiteral("localhost"),
                     QStringLiteral("send"), QStringLiteral("x")}
      << 2 << QByteArray("HOST:PORT");
  QTest::newRow("port that cannot open")
      << QStringList{QStringLiteral("--serial"), QStringLiteral("/nonexistent/tty"),
                     QStringLiteral("send"), QStringLiteral("x")}
      << 1 << QByteArray("Error opening COM port (/nonexistent/tty): No such file or directory");
  QTest::newRow("no connection") << QStringList{QStringLiteral("send"), QStringLiteral("x")} << 2
                                 << QByteArray("no connection given");
}

void KymctlTest::ExitStatus() {
  QFETCH(QStringList, args);
  QFETCH(int, exit_code);
  QFETCH(QByteArray, message);
  const Run run = RunKymctl(args);
  QCOMPARE(run.exit_code, exit_code);
  // Only containment is checked here; the exact one-line shape is left to UsageErrorIsOneLine.
  QVERIFY2(run.err.contains(message), run.err.constData());
}

void KymctlTest::PressRefusesWhatIsNoNumber() {
  sim::Monitor monitor;
  const QString pty = monitor.ServePty();
  QVERIFY(!pty.isEmpty());
  // No value, letters, and "3x". The last shows that a number with trailing characters is refused
  // as a whole rather than read as 3. These refusals exit with 1, not 2.
  for (const QStringList& values : {QStringList{}, QStringList{"abc"}, QStringList{"3x"}}) {
    const Run run = RunKymctl(QStringList{"--serial", pty, "press", "Packet Interval"} + values);
    QCOMPARE(run.exit_code, 1);
    QVERIFY2(run.err.contains("Must be a numeric value"), run.err.constData());
  }
  // Waits briefly so that any bytes kymctl did write would reach the monitor before checking that
  // nothing arrived.
  QTest::qWait(100);
  QCOMPARE(monitor.ReceivedBytes(), QByteArray());
}

// Whatever is wrong, one line says it and where to read more; nothing else is printed and
// nothing is sent.
void KymctlTest::UsageErrorIsOneLine_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QByteArray>("message");
  QTest::newRow("nothing") << QStringList{} << QByteArray("no command given");
  QTest::newRow("connection, no command")
      << QStringList{"--serial", "/dev/null"} << QByteArray("no command given");
  QTest::newRow("unknown command") << QStringList{"frobnicate"} << QByteArray("unknown command");
  QTest::newRow("unknown option") << QStringList{"--frob", "send", "x"}
                                  << QByteArray("unknown option --frob");
  QTest::newRow("serial and tcp client")
      << QStringList{"--serial", "/dev/null", "--tcp-client", "127.0.0.1:9", "send", "x"}
      << QByteArray("--serial and --tcp-client exclude each other");
  QTest::newRow("tcp server and serial")
      << QStringList{"--tcp-server", "0", "--serial", "/dev/null", "settings", "read"}
      << QByteArray("--tcp-server and --serial exclude each other");
  QTest::newRow("serial twice") << QStringList{"--serial", "a", "--serial", "b", "send", "x"}
                                << QByteArray("--serial is given twice");
  // 65536 is one past the largest 16-bit port, so the address counts as malformed, not as
  // unreachable.
  QTest::newRow("port 65536") << QStringList{"--tcp-client", "127.0.0.1:65536", "send", "x"}
                              << QByteArray("--tcp-client needs HOST:PORT");
  QTest::newRow("negative accept time-out")
      << QStringList{"--tcp-server", "0", "--accept-timeout", "-1", "send", "x"}
      << QByteArray("--accept-timeout needs seconds");
  QTest::newRow("ports extra") << QStringList{"ports", "extra"}
                               << QByteArray("ports takes no arguments");
  QTest::newRow("send, no connection")
      << QStringList{"send", "x"} << QByteArray("no connection given");
  QTest::newRow("settings, no connection")
      << QStringList{"settings", "read"} << QByteArray("no connection given");
  QTest::newRow("fw upload, no connection")
      << QStringList{"fw", "upload", QStringLiteral(KYM_FW_DATA "/kym_small_com.fmw"), "--yes"}
      << QByteArray("no connection given");
  // The port path does not exist, but the usage error is reported first, which shows that
  // arguments are checked before anything is opened.
  QTest::newRow("send, --wait without seconds")
      << QStringList{"--serial", "/nonexistent/tty", "send", "--wait"}
      << QByteArray("--wait needs seconds");
  QTest::newRow("press, three values")
      << QStringList{"--serial", "/nonexistent/tty", "press", "Packet Interval", "1", "2", "3"}
      << QByteArray("press takes at most two values");
  QTest::newRow("fw gen without a file")
      << QStringList{"fw", "gen"} << QByteArray("usage: kymctl fw gen FILE.s19");
  QTest::newRow("fw, no subcommand") << QStringList{"fw"} << QByteArray("fw needs a subcommand");
  QTest::newRow("gateway search, extra MAC")
      << QStringList{"gateway", "search", "00:08:DC:00:00:01", "--broadcast", "127.0.0.1"}
      << QByteArray("search takes no MAC");
  QTest::newRow("gateway, unknown subcommand")
      << QStringList{"gateway", "frob", "--broadcast", "127.0.0.1"}
      << QByteArray("unknown gateway command frob");
  QTest::newRow("logger flags, no file")
      << QStringList{"logger", "flags"} << QByteArray("logger flags takes one DUMPFILE");
  // Asking for help on an unknown command is a usage error, not help.
  QTest::newRow("help for no command")
      << QStringList{"frobnicate", "--help"} << QByteArray("unknown command frobnicate");
  QTest::newRow("help as a word for no command")
      << QStringList{"help", "frobnicate"} << QByteArray("unknown command frobnicate");
  QTest::newRow("version with an argument")
      << QStringList{"version", "x"} << QByteArray("version takes no arguments");
  // After "--" a "--help" is text to send, so the missing connection is what is wrong.
  QTest::newRow("--help as text") << QStringList{"send", "--", "--help"}
                                  << QByteArray("no connection given");
}

// Each usage error must exit with 2, leave stdout empty, and print exactly one line that starts
// "kymctl: " and ends with the pointer to --help. The wanted message must sit inside that line.
void KymctlTest::UsageErrorIsOneLine() {
  QFETCH(QStringList, args);
  QFETCH(QByteArray, message);
  const Run run = RunKymctl(args);
  QCOMPARE(run.exit_code, 2);
  QCOMPARE(run.out, QByteArray());
  QVERIFY2(run.err.startsWith("kymctl: ") && run.err.endsWith("; see kymctl --help\n") &&
               run.err.count('\n') == 1,
           run.err.constData());
  QVERIFY2(run.err.contains(message), run.err.constData());
}

void KymctlTest::HelpListsEveryCommandAndOption() {
  // -h and --help must give the same complete list. The help goes to stdout only, with an empty
  // stderr.
  for (const QString& help : {QStringLiteral("--help"), QStringLiteral("-h")}) {
    const Run run = RunKymctl({help});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.err, QByteArray());
    const QList<QByteArray> expected = {
        "--serial PORT", "--baud N", "--tcp-client HOST:PORT", "--tcp-server PORT",
        "--accept-timeout S", "--yes", "--help", "--version",
        // Every command, with its syntax.
        "ports", "send [--wait S] [--hex] [--] TEXT...", "settings read", "press CAPTION",
        "log --csv FILE", "fw upload FILE.fmw [--com|--eng] [--send-bootload] [--yes]",
        "fw program FILE.s19 [--engine] [--use-entry] [--yes]", "fw gen FILE.s19",
        "fw info FILE.s19", "fmw decode FILE.fmw", "mem read ADDR", "mem write ADDR VALUE",
        "cmdbyte discover", "cmdbyte set FC|FD|FE|FF", "zigbee status|enable|disable",
        "logger download --out FILE", "logger flags DUMPFILE", "gateway search",
        "gateway set MAC KEY=VALUE...", "gateway upload MAC FILE.bin", "wifly setup",
        "wifly script", "wifly key CAPTION", "hf preset", "wiznet-serial blind|ack", "xbee preset",
        "xbee discover", "xbee test", "xbee send TEXT", "calibrate run --jig PORT",
        "calibrate offset [--yes]", "calibrate gain", "calibrate constant VALUE",
        "kymctl help [COMMAND]", "version"};
    for (const QByteArray& text : expected) {
      QVERIFY2(run.out.contains(text), text.constData());
    }
    // It reads on an 80-column terminal and in a man page.
    for (const QByteArray& line : run.out.split('\n')) {
      QVERIFY2(line.size() <= 80, line.constData());
    }
  }
}

// not_shown makes sure help for one command or group stays narrow. For example, "fw -h" lists
// every fw subcommand but not "fmw decode", which belongs to another group.
void KymctlTest::CommandHelpShowsItsSyntax_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QList<QByteArray>>("shown");
  QTest::addColumn<QList<QByteArray>>("not_shown");
  QTest::newRow("one subcommand")
      << QStringList{"fw", "upload", "--help"}
      << QList<QByteArray>{"Usage: kymctl CONNECTION fw upload FILE.fmw", "CONNECTION: --serial"}
      << QList<QByteArray>{"fw gen", "fw program"};
  QTest::newRow("every subcommand of a group")
      << QStringList{"fw", "-h"}
      << QList<QByteArray>{"fw upload", "fw program", "Usage: kymctl fw gen", "fw info"}
      << QList<QByteArray>{"fmw decode"};
  // --help after the arguments still wins. No monitor is opened even though the tty path does not
  // exist, and the exit status is 0.
  QTest::newRow("after the connection and the arguments")
      << QStringList{"--serial", "/nonexistent/tty", "mem", "write", "3", "4", "--help"}
      << QList<QByteArray>{"mem write ADDR VALUE"} << QList<QByteArray>{"mem read"};
  QTest::newRow("a command that needs no connection")
      << QStringList{"logger", "flags", "--help"}
      << QList<QByteArray>{"Usage: kymctl logger flags DUMPFILE"}
      << QList<QByteArray>{"CONNECTION", "logger download"};
  // With a connection but no command, the full help is shown, split into commands that need a
  // monitor and commands that do not.
  QTest::newRow("after the connection, no command")
      << QStringList{"--tcp-client", "127.0.0.1:9", "--help"}
      << QList<QByteArray>{"Commands that talk to a monitor:", "Commands that need no monitor:"}
      << QList<QByteArray>{};
  QTest::newRow("calibrate")
      << QStringList{"calibrate", "--help"}
      << QList<QByteArray>{"Usage: kymctl CONNECTION calibrate run --jig PORT",
                           "calibrate offset [--yes]", "calibrate gain", "calibrate constant VALUE"}
      << QList<QByteArray>{"logger"};
  QTest::newRow("help as a word")
      << QStringList{"help", "fw", "upload"}
      << QList<QByteArray>{"Usage: kymctl CONNECTION fw upload FILE.fmw", "CONNECTION: --serial"}
      << QList<QByteArray>{"fw gen", "fw program"};
  QTest::newRow("help as a word, no command")
      << QStringList{"help"}
      << QList<QByteArray>{"Commands that talk to a monitor:", "Commands that need no monitor:"}
      << QList<QByteArray>{};
  QTest::newRow("a two-line syntax")
      << QStringList{"log", "--help"}
      << QList<QByteArray>{"log --csv FILE", "[--overwrite|--append] [--give-up S]"}
      << QList<QByteArray>{"fw"};
}

void KymctlTest::CommandHelpShowsItsSyntax() {
  QFETCH(QStringList, args);
  QFETCH(QList<QByteArray>, shown);
  QFETCH(QList<QByteArray>, not_shown);
  const Run run = RunKymctl(args);
  QCOMPARE(run.exit_code, 0);
  QCOMPARE(run.err, QByteArray());
  for (const QByteArray& text : shown) QVERIFY2(run.out.contains(text), run.out.constData());
  for (const QByteArray& text : not_shown) QVERIFY2(!run.out.contains(text), run.out.constData());
}

void KymctlTest::VersionIsPrinted() {
  for (const QString& word : {QStringLiteral("--version"), QStringLiteral("version")}) {
    const Run run = RunKymctl({word});
    QCOMPARE(run.exit_code, 0);
    // KYM_VERSION is a string-literal macro joined to the text at compile time, so the line must
    // match it byte for byte.
    QCOMPARE(run.out, QByteArray("kymctl " KYM_VERSION "\n"));
    QCOMPARE(run.err, QByteArray());
  }
}

// The package's man page is written from --help: every command is in it.
void KymctlTest::ManPageListsEveryCommand() {
  QTemporaryDir dir;
  const QString page = dir.filePath(QStringLiteral("kymctl.1"));
  QProcess writer;
  // The packaging script is run with sh, given the kymctl binary and the output path. It is
  // allowed up to 20 s.
  writer.start(QStringLiteral("sh"), {QStringLiteral(KYM_SOURCE_DIR "/packaging/help-to-man"),
                                      QStringLiteral(KYMCTL_PATH), page});
  QVERIFY(writer.waitForFinished(20000));
  QCOMPARE(writer.exitCode(), 0);
  QFile file(page);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray roff = file.readAll();
  // In roff, \fB and \fR switch to bold and back, and \- is a literal hyphen. The strings match
  // how the page shows a command's syntax.
  for (const char* text :
       {"\\fBcalibrate run \\-\\-jig PORT", "\\fBcalibrate offset [\\-\\-yes]\\fR",
        "\\fBcalibrate gain\\fR", "\\fBcalibrate constant VALUE\\fR",
        "\\fBlogger download \\-\\-out FILE", "kymctl help [COMMAND]", "version"}) {
    QVERIFY2(roff.contains(text), text);
  }
}

void KymctlTest::RefusedTcpConnectionSaysWhyAtOnce() {
  // A port that was just free on loopback: nothing listens there now.
  QTcpServer probe;
  // Binding to port 0 and closing again finds a loopback port with nothing listening, so
  // connecting there is refused.
  QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 port = probe.serverPort();
  probe.close();
  QElapsedTimer took;
  took.start();
  const Run run =
      RunKymctl({QStringLiteral("--tcp-client"), QStringLiteral("127.0.0.1:%1").arg(port),
                 QStringLiteral("send"), QStringLiteral("x")});
  QCOMPARE(run.exit_code, 1);
  // The 5-second bound shows the refusal is reported straight away rather than after a long
  // connect time-out.
  QVERIFY2(took.elapsed() < 5000, QByteArray::number(took.elapsed()).constData());
  // The whole stderr is compared: one line with the cause and the host:port that was tried.
  QCOMPARE(run.err, QByteArray("kymctl: could not connect: Connection refused (127.0.0.1:") +
                        QByteArray::number(port) + ")\n");
}

void KymctlTest::BusyServerPortSaysWhy() {
  QTcpServer holder;
  // holder keeps the port bound for the whole run, so kymctl's own listen must fail and exit with
  // 1.
  QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
  const Run run = RunKymctl({QStringLiteral("--tcp-server"), QString::number(holder.serverPort()),
                             QStringLiteral("--accept-timeout"), QStringLiteral("1"),
                             QStringLiteral("send"), QStringLiteral("x")});
  QCOMPARE(run.exit_code, 1);
  QCOMPARE(run.err, QByteArray("kymctl: Cannot listen on port ") +
                        QByteArray::number(holder.serverPort()) +
                        ": The bound address is already in use\n");
}

// "TCPlistenHost" is another loopback address than the usual one: a server on every
// interface would take a connection to 127.0.0.1 as well.
void KymctlTest::TcpServerListensWhereTheSettingSays() {
  kym::SettingsStore settings;
  settings.Set(u"TCPlistenHost", QStringLiteral("127.0.0.2"));
  // The destructor resets TCPlistenHost when the test leaves scope, including an early return from
  // a failed QVERIFY.
  struct Forget {
    kym::SettingsStore& settings;
    ~Forget() { settings.Reset(u"TCPlistenHost"); }
  } forget{settings};
  sim::Monitor monitor;
  monitor.AddReply("PING", "PONG", 0);

  QProcess kymctl;
  // Reading from stderr lets canReadLine and readLine pick up the "listening on" line while stdout
  // is kept for the reply.
  kymctl.setReadChannel(QProcess::StandardError);
  kymctl.start(QStringLiteral(KYMCTL_PATH),
               {"--tcp-server", "0", "--accept-timeout", "20", "send", "--wait", "0.5", "PING"});
  QVERIFY(kymctl.waitForStarted(5000));
  QTRY_VERIFY_WITH_TIMEOUT(kymctl.canReadLine(), 10000);
  const QByteArray line = kymctl.readLine();
  // With --tcp-server 0 the system picks the port, and the only way to learn it is the line kymctl
  // prints.
  const QRegularExpressionMatch said =
      QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.2:(\\d+)\n$"))
          .match(QString::fromLatin1(line));
  QVERIFY2(said.hasMatch(), line.constData());
  const auto port = quint16(said.captured(1).toUInt());

  QTcpSocket elsewhere;
  elsewhere.connectToHost(QHostAddress::LocalHost, port);
  QVERIFY(!elsewhere.waitForConnected(5000));
  QCOMPARE(elsewhere.error(), QAbstractSocket::ConnectionRefusedError);

  // The simulated monitor acts as the TCP client here, dialling kymctl's server and answering PING
  // with PONG.
  QVERIFY(monitor.ConnectTcp(QStringLiteral("127.0.0.2"), port));
  QTRY_VERIFY_WITH_TIMEOUT(kymctl.state() == QProcess::NotRunning, 20000);
  QCOMPARE(kymctl.exitCode(), 0);
  QCOMPARE(kymctl.readAllStandardOutput(), QByteArray("PONG"));
  QCOMPARE(monitor.ReceivedBytes(), QByteArray("PING"));

  // A name (typed into the settings file by hand) is refused rather than listened on
  // everywhere.
  settings.Set(u"TCPlistenHost", QStringLiteral("localhost"));
  // With a host name in the setting, kymctl exits with 1 and the message names the setting.
  const Run run = RunKymctl({"--tcp-server", "0", "--accept-timeout", "1", "send", "x"});
  QCOMPARE(run.exit_code, 1);
  QCOMPARE(run.err, QByteArray("kymctl: TCPlistenHost must be an IP address, or empty\n"));
}

void KymctlTest::RelativeSerialPathIsTakenFromTheCurrentFolder() {
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
  sim::Monitor monitor;
  QVERIFY(!monitor.ServePty(dir.filePath(QStringLiteral("sub/kym"))).isEmpty());
  monitor.AddReply("^^^RQSSRN", "SRN 42\r\n", 20);
  // With and without a leading "./", the path is resolved against kymctl's working directory.
  for (const QString& path : {QStringLiteral("sub/kym"), QStringLiteral("./sub/kym")}) {
    const Run run =
        RunKymctl({QStringLiteral("--serial"), path, QStringLiteral("send"),
                   QStringLiteral("--wait"), QStringLiteral("0.5"), QStringLiteral("^^^RQSSRN")},
                  {.working_directory = dir.path()});
    QVERIFY2(run.exit_code == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray("SRN 42\r\n"));
  }
  // A bare name in the current folder, when /dev has none by that name.
  const Run run =
      RunKymctl({QStringLiteral("--serial"), QStringLiteral("kym"), QStringLiteral("send"),
                 QStringLiteral("--wait"), QStringLiteral("0.5"), QStringLiteral("^^^RQSSRN")},
                {.working_directory = dir.filePath(QStringLiteral("sub"))});
  QVERIFY2(run.exit_code == 0, run.err.constData());
  QCOMPARE(run.out, QByteArray("SRN 42\r\n"));
}

// A firmware run shows its progress, questions and reason, but never the same line twice.
void KymctlTest::FirmwareUploadSaysEachThingOnce_data() {
  QTest::addColumn<bool>("yes");
  QTest::addColumn<bool>("silent");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QByteArray>("reason");
  // Without --yes the upload question is declined, exiting with 1 and naming the option. The
  // silent row makes the simulated bootloader stop answering.
  QTest::newRow("question refused") << false << false << 1 << QByteArray("give --yes");
  QTest::newRow("unit goes silent") << true << true << 1 << QByteArray("Timeout Error!");
  QTest::newRow("completed") << true << false << 0 << QByteArray("Completed successfully");
}

void KymctlTest::FirmwareUploadSaysEachThingOnce() {
  QFETCH(bool, yes);
  QFETCH(bool, silent);
  QFETCH(int, exit_code);
  QFETCH(QByteArray, reason);
  QTemporaryDir dir;
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  sim::Bootloader boot(monitor, device);
  QVERIFY(!monitor.ServePty(dir.filePath(QStringLiteral("kym"))).isEmpty());
  // The simulated bootloader starts already in COM mode.
  boot.Enter(sim::Bootloader::Processor::kCom);
  if (silent) boot.SetFault(sim::Bootloader::Fault::kSilent, 3);
  QStringList args{QStringLiteral("--serial"), monitor.LinkPath(), QStringLiteral("fw"),
                   QStringLiteral("upload"), QStringLiteral(KYM_FW_DATA "/kym_small_com.fmw")};
  if (yes) args << QStringLiteral("--yes");
  const Run run = RunKymctl(args);
  QCOMPARE(run.exit_code, exit_code);
  // The reason may be on either stream, so stdout and stderr are searched together.
  QVERIFY2((run.out + run.err).contains(reason), (run.out + run.err).constData());
  QStringList seen;
  // Lines from both streams are compared after trimming. "kymctl: " and then "status: " are
  // removed, so the same message with a different prefix, or on the other stream, counts as a
  // repeat. Empty lines are skipped.
  for (const QByteArray& raw : (run.out + run.err).split('\n')) {
    QString line = QString::fromLocal8Bit(raw).trimmed();
    for (const QString& prefix : {QStringLiteral("kymctl: "), QStringLiteral("status: ")}) {
      if (line.startsWith(prefix)) line = line.mid(prefix.size());
    }
    if (line.isEmpty()) continue;
    QVERIFY2(!seen.contains(line), qPrintable(line + QStringLiteral(" is printed twice")));
    seen << line;
  }
}

// Runs with a console-only application object, since the tests start processes and sockets but no
// windows.
QTEST_GUILESS_MAIN(KymctlTest)
#include "test_kymctl.moc"
