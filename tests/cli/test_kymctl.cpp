#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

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
};

namespace {

struct Run {
  int exit_code = -1;
  QByteArray out;
  QByteArray err;
};

// Runs kymctl without blocking the event loop, so the in-process simulator keeps answering.
Run RunKymctl(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral(KYMCTL_PATH), args);
  Run run;
  if (!process.waitForStarted(5000)) return run;
  QDeadlineTimer limit(20000);
  while (process.state() != QProcess::NotRunning && !limit.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (process.state() != QProcess::NotRunning) return run;
  run.exit_code = process.exitCode();
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}

}  // namespace

void KymctlTest::SendWritesExactlyTheTextAndPrintsTheAnswer_data() {
  QTest::addColumn<QStringList>("text_args");
  QTest::addColumn<bool>("hex");
  QTest::addColumn<QByteArray>("wire");
  QTest::addColumn<QByteArray>("printed");
  QTest::newRow("plain") << QStringList{QStringLiteral("^^^RQSSRN")} << false
                         << QByteArray("^^^RQSSRN") << QByteArray("SRN 42\r\n");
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
  if (hex) args << QStringLiteral("--hex");
  args << text_args;
  const Run run = RunKymctl(args);
  QCOMPARE(run.exit_code, 0);
  QCOMPARE(monitor.ReceivedBytes(), wire);
  QCOMPARE(run.out, printed);
}

void KymctlTest::SendOverTcp() {
  sim::Monitor monitor;
  QVERIFY(monitor.ListenTcp(0));
  monitor.AddReply("PING", "PONG", 0);
  const Run run =
      RunKymctl({QStringLiteral("--tcp-client"),
                 QStringLiteral("127.0.0.1:%1").arg(monitor.TcpPort()), QStringLiteral("send"),
                 QStringLiteral("--wait"), QStringLiteral("0.5"), QStringLiteral("PING")});
  QCOMPARE(run.exit_code, 0);
  QCOMPARE(run.out, QByteArray("PONG"));
  QCOMPARE(monitor.ReceivedBytes(), QByteArray("PING"));
}

void KymctlTest::ExitStatus_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QByteArray>("message");
  QTest::newRow("no command") << QStringList{} << 2 << QByteArray("usage");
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
      << 1 << QByteArray("Error opening COM port");
  QTest::newRow("no connection") << QStringList{QStringLiteral("send"), QStringLiteral("x")} << 1
                                 << QByteArray("no connection given");
}

void KymctlTest::ExitStatus() {
  QFETCH(QStringList, args);
  QFETCH(int, exit_code);
  QFETCH(QByteArray, message);
  const Run run = RunKymctl(args);
  QCOMPARE(run.exit_code, exit_code);
  QVERIFY2(run.err.contains(message), run.err.constData());
}

void KymctlTest::PressRefusesWhatIsNoNumber() {
  sim::Monitor monitor;
  const QString pty = monitor.ServePty();
  QVERIFY(!pty.isEmpty());
  for (const QStringList& values : {QStringList{}, QStringList{"abc"}, QStringList{"3x"}}) {
    const Run run = RunKymctl(QStringList{"--serial", pty, "press", "Packet Interval"} + values);
    QCOMPARE(run.exit_code, 1);
    QVERIFY2(run.err.contains("Must be a numeric value"), run.err.constData());
  }
  QTest::qWait(100);
  QCOMPARE(monitor.ReceivedBytes(), QByteArray());
}

QTEST_GUILESS_MAIN(KymctlTest)
#include "test_kymctl.moc"
