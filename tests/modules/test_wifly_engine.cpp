// The Command Center's wait and send primitives and its Pause/Resume/Quit control.
#include "module_rig.h"
#include "modules/control_port.h"

using kym::CommandCenter;
using kym::test::ModuleRig;
using kym::test::RunTask;

// QtTest pairs each _data slot with its test by name, so the _data slots may be declared in any
// order.
class TestWiFlyEngine : public QObject {
  Q_OBJECT
 private slots:
  void ReplyBufferFedOverTcp_data();
  void ControlPortOpens_data();
  void ControlPortOpens();
  void ReplyBufferFedOverTcp();
  void WaitResponse_data();
  void WaitResponse();
  void ReplyAlreadyThereWithNoTime();
  void NeitherMarkerNorCount();
  void TimeOutIsAbsolute_data();
  void TimeOutIsAbsolute();
  void PauseHoldsUntilResume();
  void ResumeBeforePausePassesThrough();
  void QuitEndsTheHoldAndFailsTheStep();
  void StaleTextCannotSatisfyTheNextWait();
};

void TestWiFlyEngine::WaitResponse_data() {
  QTest::addColumn<QList<QByteArray>>("chunks");
  QTest::addColumn<int>("count");
  QTest::addColumn<QByteArray>("marker");
  QTest::addColumn<bool>("arrived");
  // The chunks are delivered 5 ms apart starting at 5 ms, well inside the 2 s that WaitResponse is
  // given.
  QTest::newRow("split over three receive events")
      << QList<QByteArray>{"C", "M", "D\r\n"} << 0 << QByteArray("CMD") << true;
  QTest::newRow("marker inside a longer reply")
      << QList<QByteArray>{"set ip dhcp 1\r\nAOK\r\n<4.41> "} << 0 << QByteArray("AOK") << true;
  // With a count of 3 and the marker "CMD", eight characters without the marker do not satisfy the
  // wait, so the marker decides when both are given.
  QTest::newRow("marker over count")
      << QList<QByteArray>{"abcdefgh"} << 3 << QByteArray("CMD") << false;
  QTest::newRow("markers are case-sensitive")
      << QList<QByteArray>{"cmd\r\n"} << 0 << QByteArray("CMD") << false;
  // "Stor" and "ing" make 7 characters over two receive events, exactly the count; "Stor" alone is
  // only 4 of the 7.
  QTest::newRow("count reached over two events")
      << QList<QByteArray>{"Stor", "ing"} << 7 << QByteArray() << true;
  QTest::newRow("count not reached") << QList<QByteArray>{"Stor"} << 7 << QByteArray() << false;
}

void TestWiFlyEngine::WaitResponse() {
  QFETCH(QList<QByteArray>, chunks);
  QFETCH(int, count);
  QFETCH(QByteArray, marker);
  QFETCH(bool, arrived);
  ModuleRig rig;
  CommandCenter& cc = *rig.center;
  int delay = 5;
  for (const QByteArray& chunk : chunks) {
    // The chunk is captured by value because the loop variable is gone by the time the timer
    // fires.
    QTimer::singleShot(delay, &cc, [&cc, chunk] { cc.Receive(chunk); });
    delay += 5;
  }
  // The comparison needs the task to have finished and to have produced exactly `arrived`.
  QCOMPARE(RunTask(cc.WaitResponse(2, count, marker)), std::optional<bool>(arrived));
}

void TestWiFlyEngine::ReplyAlreadyThereWithNoTime() {
  ModuleRig rig;
  // Text received before the wait starts counts, even with zero seconds to wait.
  rig.center->Receive("CMD\r\n");
  QCOMPARE(RunTask(rig.center->WaitResponse(0, 0, "CMD")), std::optional<bool>(true));
}

void TestWiFlyEngine::NeitherMarkerNorCount() {
  ModuleRig rig;
  rig.center->Receive("anything");
  rig.prompter.ExpectMessage(
      QStringLiteral("WaitResponse Sub Error.... Must have number of characters specified."));
  // With no marker and a count of 0, the wait fails at once and shows the message, even though
  // text is waiting.
  QCOMPARE(RunTask(rig.center->WaitResponse(3, 0, {})), std::optional<bool>(false));
  QVERIFY(rig.prompter.AllSeen());
}

void TestWiFlyEngine::TimeOutIsAbsolute_data() {
  QTest::addColumn<QTime>("now");
  QTest::addColumn<int>("seconds");
  QTest::addColumn<QDateTime>("end");
  const QDate day(2026, 3, 4);
  // 10:00:57.300 plus 5 s gives 10:01:02 with the milliseconds dropped; 10:00:12.900 plus 5 s
  // gives 10:00:17.
  QTest::newRow("second 57 + 5 wraps into the next minute")
      << QTime(10, 0, 57, 300) << 5 << QDateTime(day, QTime(10, 1, 2));
  QTest::newRow("second 12 + 5") << QTime(10, 0, 12, 900) << 5 << QDateTime(day, QTime(10, 0, 17));
  QTest::newRow("600 s is ten minutes, not a second-of-minute")
      << QTime(10, 0, 12) << 600 << QDateTime(day, QTime(10, 10, 12));
}

void TestWiFlyEngine::TimeOutIsAbsolute() {
  QFETCH(QTime, now);
  QFETCH(int, seconds);
  QFETCH(QDateTime, end);
  ModuleRig rig;
  rig.ticker.stop();
  rig.fake->Set(QDateTime(QDate(2026, 3, 4), now));
  QCOMPARE(rig.center->TimeOut(seconds), end);
}

void TestWiFlyEngine::PauseHoldsUntilResume() {
  ModuleRig rig;
  CommandCenter& cc = *rig.center;
  bool done = false;
  bool result = false;
  // The wait allows 50 s for "AOK"; its continuation records the result so the test can poll
  // without blocking.
  auto wait = cc.WaitResponse(50, 0, "AOK").then([&](bool r) {
    result = r;
    done = true;
  });
  cc.PressControl(CommandCenter::kPause);
  QTest::qWait(30);
  cc.Receive("AOK\r\n");
  QTest::qWait(100);
  QVERIFY2(!done, "a paused wait must hold even when its reply is in");
  // Once pressed, the pause flag reads false while the wait is held, yet the hold lasts until
  // Resume.
  QVERIFY(!cc.pauseRequested());
  cc.PressControl(CommandCenter::kResume);
  QTRY_VERIFY(done);
  QVERIFY(result);
  QVERIFY(cc.resumeRequested());  // only the set-up's start clears it
}

void TestWiFlyEngine::ResumeBeforePausePassesThrough() {
  ModuleRig rig;
  CommandCenter& cc = *rig.center;
  // Resume pressed before any pause lets PauseSub finish within 2 s, and the later Pause then does
  // not hold a wait whose marker is already in.
  cc.PressControl(CommandCenter::kResume);
  QVERIFY(RunTask(cc.PauseSub(), 2000));
  cc.PressControl(CommandCenter::kPause);
  cc.Receive("CMD");
  QCOMPARE(RunTask(cc.WaitResponse(5, 0, "CMD"), 2000), std::optional<bool>(true));
}

void TestWiFlyEngine::QuitEndsTheHoldAndFailsTheStep() {
  ModuleRig rig;
  CommandCenter& cc = *rig.center;
  rig.modules.SetKind(sim::Modules::Kind::kHf);  // answers nothing to these lines
  cc.PressControl(CommandCenter::kQuit);
  // The "AOK" delivered 10 ms in would satisfy the wait's marker, so the failure comes from Quit
  // alone.
  QTimer::singleShot(10, &cc, [&cc] { cc.Receive("AOK"); });
  // Quit makes the step fail, but the step still runs.
  QCOMPARE(RunTask(cc.SendWaitResp("set sys printlvl 0", true, 20, 3, 0, "AOK")),
           std::optional<bool>(true));
  // SendWaitResp yields true for a failed step, as in the stale-text case where the error message
  // is shown. The line itself still reached the monitor with "\r" appended.
  QTRY_VERIFY(rig.monitor.ReceivedBytes().contains("set sys printlvl 0\r"));
  QVERIFY(cc.quitRequested());
}

void TestWiFlyEngine::StaleTextCannotSatisfyTheNextWait() {
  ModuleRig rig;
  CommandCenter& cc = *rig.center;
  rig.modules.SetKind(sim::Modules::Kind::kHf);
  // This "AOK" is received before the send, and the HF-kind modules answer nothing, so the step
  // must fail with the error message rather than accept the old text.
  cc.Receive("AOK\r\n");
  rig.prompter.ExpectMessage(QStringLiteral("Error sending set ip dhcp 1\r. Try from start."));
  QCOMPARE(RunTask(cc.SendWaitResp("set ip dhcp 1", true, 20, 2, 0, "AOK")),
           std::optional<bool>(true));
  QVERIFY(rig.prompter.AllSeen());
  // After the failure, the progress list holds a single empty entry.
  QCOMPARE(cc.Progress(), QStringList{QString()});
  // The monitor holds exactly one copy of the line.
  QTRY_COMPARE(rig.monitor.ReceivedBytes(), QByteArray("set ip dhcp 1\r"));
}

void TestWiFlyEngine::ReplyBufferFedOverTcp_data() {
  QTest::addColumn<bool>("tool_is_server");
  QTest::addColumn<bool>("capturing");
  // Each transport is tried with reply capture both off and on.
  QTest::newRow("TCP client, real-time road") << false << false;
  QTest::newRow("TCP client, reply road") << false << true;
  QTest::newRow("TCP server, real-time road") << true << false;
  QTest::newRow("TCP server, reply road") << true << true;
}

// The Command Center hears the module over a network link as it does over the serial port,
// whichever road the link gives the bytes.
void TestWiFlyEngine::ReplyBufferFedOverTcp() {
  QFETCH(bool, tool_is_server);
  QFETCH(bool, capturing);
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  kym::test::ScriptedPrompter prompter;
  kym::DeviceLink link(settings, prompter, hub);
  CommandCenter center(link, prompter);
  sim::Monitor monitor;
  if (tool_is_server) {
    link.SetServerAddress(QStringLiteral("127.0.0.1"));
    link.SelectTransport(kym::Transport::kTcpServer, false);
    // Port "0" lets the system pick a free port, which is read back through serverListeningPort.
    link.SetServerPort(QStringLiteral("0"));
    link.Listen();
    QVERIFY(monitor.ConnectTcp(QStringLiteral("127.0.0.1"), link.serverListeningPort()));
  } else {
    // The monitor also listens on a system-chosen port, which TcpPort reports for the client
    // address.
    QVERIFY(monitor.ListenTcp(0));
    link.SelectTransport(kym::Transport::kTcpClient, false);
    link.SetClientAddress(QStringLiteral("127.0.0.1"), QString::number(monitor.TcpPort()));
    RunTask(link.ConnectClient());
  }
  QTRY_VERIFY(link.IsPortConnected());
  link.SetReplyCapture(capturing);
  // The reply is sent in two pieces, so the marker only completes across receive events.
  monitor.Send("C");
  monitor.Send("MD\r\n");
  QVERIFY(RunTask(center.WaitResponse(3, 0, "CMD")).value_or(false));
  // The received text must also reach the Command Center's terminal.
  QVERIFY(center.terminal().Text().contains(QStringLiteral("CMD")));
  // Capture is switched off again before the link is shut down.
  link.SetReplyCapture(false);
  link.ShutDown();
}

void TestWiFlyEngine::ControlPortOpens_data() {
  QTest::addColumn<QString>("chosen");  // "pty": the simulated jig's port
  QTest::addColumn<QString>("message");
  QTest::newRow("a real port") << "pty" << QString();
  QTest::newRow("nothing chosen") << "" << "No COM port selected. Try \"Find COM Port\" utility";
  // "65" is answered like an empty choice, with the same message.
  QTest::newRow("number 65") << "65" << "No COM port selected. Try \"Find COM Port\" utility";
  QTest::newRow("a port that is not there") << "/nonexistent/tty" << "Cannot open /nonexistent/tty";
}

// "Open Port" of the Control Port frame: the main port closes, the chosen one opens and
// carries bytes, or the person is told why not.
void TestWiFlyEngine::ControlPortOpens() {
  QFETCH(QString, chosen);
  QFETCH(QString, message);
  ModuleRig rig;
  QVERIFY(rig.opened);
  sim::Monitor jig;
  const QString jig_path = jig.ServePty(rig.dir.filePath(QStringLiteral("jig")));
  QVERIFY(!jig_path.isEmpty());
  kym::ControlPort control(*rig.link, rig.settings, rig.prompter);
  const QString port = chosen == QLatin1String("pty") ? jig.LinkPath() : chosen;
  // Select reports and stores the choice even for an empty or unusable port; any failure only
  // shows once OpenPort runs.
  QCOMPARE(control.Select(port), QStringLiteral("Set to COM ") + port);
  QCOMPARE(rig.settings.Get(u"ControlComPort"), port);
  if (!message.isEmpty()) rig.prompter.ExpectMessage(message);
  QCOMPARE(RunTask(control.OpenPort()), std::optional<bool>(message.isEmpty()));
  QVERIFY(rig.prompter.AllSeen());
  // In every row the main link's serial port ends closed, whether or not the control port opened.
  QVERIFY(!rig.link->IsSerialOpen());
  QCOMPARE(control.IsOpen(), message.isEmpty());
  if (!control.IsOpen()) return;
  control.port().write("K01\r");
  // What was written is on the wire before the port closes.
  control.ClosePort();
  QVERIFY(!control.IsOpen());
  QTRY_COMPARE(jig.ReceivedBytes(), QByteArray("K01\r"));
}

QTEST_GUILESS_MAIN(TestWiFlyEngine)
#include "test_wifly_engine.moc"
