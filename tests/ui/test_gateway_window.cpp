/*
 * Drives the gateway window against two simulated boards on loopback. init points the settings at
 * the boards' UDP, TCP and upload ports and opens the window, which searches at once, then
 * dismisses that search's progress window. Each test then clicks buttons and reads back board
 * records, the request log or the prompts shown. FinishProgress is the shared step after any long
 * action: it waits for a modal progress window to show the given result, presses OK, and checks
 * that the controller is back at state 0. cleanup fails the test if an expected prompt never
 * appeared.
 */
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "gateway/gateway_controller.h"
#include "gateway/gateway_firewall.h"
#include "gateway/local_address.h"
#include "scripted_prompter.h"
#include "sim/gateway_boards.h"
#include "ui/gateway_progress_window.h"
#include "ui/gateway_window.h"

using kym::test::ScriptedPrompter;

// The gateway window against two simulated boards on loopback.
class GatewayWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // QtTest calls init before each test and cleanup after it, so every test gets fresh boards, hub
  // and window. settings_ and prompter_ are plain members and persist across tests.
  void init();
  void cleanup();
  void SearchesWhenOpened();
  void SaveWritesTheBoard();
  void SaveRefusesBadFieldsAndMissingSelection();
  void UploadSendsTheChosenFile();
  void DestinationHelpAndFirewallQuestion();
  void PasswordsHiddenUntilShown();

 private:
  // Waits for the progress window's result, checks it and presses "OK".
  void FinishProgress(const QString& result);
  // Returns the first push button whose caption matches exactly, or null. Tests click the result
  // directly.
  QPushButton* Button(const QString& caption) const;

  QTemporaryDir dir_;
  kym::SystemClock clock_;
  // Built in init from clock_, which, as an earlier member, already exists.
  std::unique_ptr<kym::WaitHub> hub_;
  kym::SettingsStore settings_;
  std::unique_ptr<sim::GatewayBoards> boards_;
  ScriptedPrompter prompter_;
  kym::GatewayWindow* window_ = nullptr;
};

void GatewayWindowTest::init() {
  hub_ = std::make_unique<kym::WaitHub>(clock_);
  boards_ = std::make_unique<sim::GatewayBoards>();
  boards_->AddBoard(QByteArray::fromHex("0008DC000001"));
  boards_->AddBoard(QByteArray::fromHex("0008DC000002"));
  QVERIFY(boards_->Listen());
  // The search goes to loopback and the window uses the simulator's ports, so only the simulated
  // boards answer. Local port 0 leaves the choice of port to the system.
  settings_.Set(u"GatewayBroadcast", QStringLiteral("127.0.0.1"));
  settings_.Set(u"GatewayPort", boards_->udp_port());
  settings_.Set(u"GatewayLocalPort", 0);
  settings_.Set(u"GatewayTcpPort", boards_->tcp_port());
  settings_.Set(u"GatewayUploadPort", boards_->upload_port());
  window_ = new kym::GatewayWindow(settings_, *hub_, &prompter_);
  window_->show();
  // The window searches by itself when shown, so init waits out that search before any test runs.
  FinishProgress(QStringLiteral("Complete searching"));
}

void GatewayWindowTest::cleanup() {
  delete window_;
  window_ = nullptr;
  // The window is deleted before the boards it was talking to.
  boards_.reset();
  QVERIFY(prompter_.AllSeen());
}

void GatewayWindowTest::FinishProgress(const QString& result) {
  QTRY_VERIFY(window_->progressWindow());
  kym::GatewayProgressWindow* progress = window_->progressWindow();
  QVERIFY(progress->isModal());
  // The wait allows up to 15 s, longer than QTRY's default 5 s, for a search or transfer to
  // finish.
  QTRY_COMPARE_WITH_TIMEOUT(progress->stateLabel()->text(), result, 15000);
  QVERIFY(progress->okButton()->isVisible());
  QVERIFY(!progress->progressBar()->isVisible());
  progress->okButton()->click();
  QTRY_VERIFY(!window_->progressWindow());
  QCOMPARE(window_->controller().state(), 0);
}

QPushButton* GatewayWindowTest::Button(const QString& caption) const {
  for (QPushButton* button : window_->findChildren<QPushButton*>()) {
    if (button->text() == caption) return button;
  }
  return nullptr;
}

void GatewayWindowTest::SearchesWhenOpened() {
  QCOMPARE(window_->windowTitle(),
           QStringLiteral("Corvex Configuration Software for Corvelin and Corvaline   ver 2.20"));
  QCOMPARE(window_->boardList()->headerItem()->text(0), QStringLiteral("MAC Address"));
  // Both boards are listed, and the first is selected, with its record filling the fields.
  QCOMPARE(window_->boardList()->topLevelItemCount(), 2);
  QCOMPARE(window_->boardList()->currentItem()->text(0), QStringLiteral("00:08:DC:00:00:01"));
  QCOMPARE(window_->field("local_ip")->text(), QStringLiteral("127.0.0.1"));
  QCOMPARE(window_->field("server_port")->text(), QStringLiteral("8083"));
  QCOMPARE(window_->field("version")->text(), QStringLiteral("3.2"));
  QCOMPARE(window_->field("connection")->text(), QStringLiteral("Connected"));
  QVERIFY(window_->field("version")->isReadOnly());
  QVERIFY(!window_->directIp()->isVisible());
  // The boxes' input filters.
  QLineEdit* ip = window_->field("local_ip");
  ip->clear();
  // Trace of the filters: in 1a.2-3.4 the letter and the dash are dropped, leaving 1.23.4. In
  // xfG0, the hex box keeps only f and 0.
  QTest::keyClicks(ip, "1a.2-3.4");
  QCOMPARE(ip->text(), QStringLiteral("1.23.4"));
  QLineEdit* hex = window_->field("delimiter_char");
  hex->clear();
  QTest::keyClicks(hex, "xfG0");
  QCOMPARE(hex->text(), QStringLiteral("f0"));
  // Another board shows its own record.
  window_->boardList()->setCurrentItem(window_->boardList()->topLevelItem(1));
  QCOMPARE(window_->controller().working().MacText(), QStringLiteral("00:08:DC:00:00:02"));

  // Setting KYM_GATEWAY_SCREENSHOT to a file path saves a picture of the window there.
  if (const QByteArray shot = qgetenv("KYM_GATEWAY_SCREENSHOT"); !shot.isEmpty()) {
    window_->grab().save(QString::fromLocal8Bit(shot));
  }
}

void GatewayWindowTest::SaveWritesTheBoard() {
  window_->field("local_ip")->setText(QStringLiteral("10.1.2.3"));
  Button(QStringLiteral("Save Settings"))->click();
  FinishProgress(QStringLiteral("Complete setting"));
  const QByteArray record = boards_->FindBoard(QByteArray::fromHex("0008DC000001"))->record;
  // The typed address must appear as four bytes starting at offset 7 of the board's stored record.
  QCOMPARE(record.mid(7, 4), QByteArray::fromHex("0A010203"));
  QCOMPARE(record.at(39), char(1));  // "Save Settings" unticks serial debug
}

void GatewayWindowTest::SaveRefusesBadFieldsAndMissingSelection() {
  window_->field("gateway")->setText(QStringLiteral("1.2.3"));
  prompter_.ExpectMessage(QStringLiteral("Invalid Gateway Address."));
  Button(QStringLiteral("Save Settings"))->click();
  QTRY_VERIFY(prompter_.AllSeen());
  QVERIFY(!window_->progressWindow());
  // The only request the boards saw is init's search, so the bad field stopped the save before
  // anything was sent.
  QCOMPARE(boards_->requests(), QList<QByteArray>{"FIND"});

  // With the simulator's boards removed, a new search finds nothing and empties the list, leaving
  // no selection to save.
  boards_->boards().clear();
  Button(QStringLiteral("Search"))->click();
  FinishProgress(QStringLiteral("No search result"));
  QCOMPARE(window_->boardList()->topLevelItemCount(), 0);
  prompter_.ExpectMessage(QStringLiteral("Cannot save. There are no Corvex devices selected."));
  Button(QStringLiteral("Save Settings"))->click();
  QTRY_VERIFY(prompter_.AllSeen());
}

void GatewayWindowTest::UploadSendsTheChosenFile() {
  const QString path = dir_.filePath(QStringLiteral("fw.bin"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  const QByteArray firmware(5000, 'w');
  file.write(firmware);
  file.close();
  prompter_.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("File Select"),
                   kym::Answer::kYes, path);
  Button(QStringLiteral("Upgrade Firmware"))->click();
  FinishProgress(QStringLiteral("Complete uploading"));
  const sim::GatewayBoard* board = boards_->FindBoard(QByteArray::fromHex("0008DC000001"));
  // upload_done is waited for separately from the progress window's result, and then the stored
  // firmware must equal the 5000 bytes written.
  QTRY_VERIFY(board->upload_done);
  QCOMPARE(board->Firmware(), firmware);

  const QString missing = dir_.filePath(QStringLiteral("gone.bin"));
  prompter_.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("File Select"),
                   kym::Answer::kYes, missing);
  // A chosen path that does not exist is refused with a message naming it, and no upload follows.
  prompter_.ExpectMessage(QStringLiteral("No existing ") + missing);
  Button(QStringLiteral("Upgrade Firmware"))->click();
  QTRY_VERIFY(prompter_.AllSeen());

  // The board's address is checked before a file is asked for.
  window_->field("local_ip")->setText(QStringLiteral("127.0.0"));
  prompter_.ExpectMessage(QStringLiteral("Invalid IP Address."));
  Button(QStringLiteral("Upgrade Firmware"))->click();
  QTRY_VERIFY(prompter_.AllSeen());
  QVERIFY(!window_->progressWindow());
}

void GatewayWindowTest::DestinationHelpAndFirewallQuestion() {
  QVERIFY(!window_->helpPanel()->isVisible());
  window_->helpButton()->click();
  QVERIFY(window_->helpPanel()->isVisible());
  QCOMPARE(window_->helpButton()->text(), QStringLiteral("Cancel"));

  // This PC's own address, if it has one.
  const auto& board = window_->controller().working();
  // The expected outcome depends on whether this computer has an address on the board's network,
  // found from the board's local IP and subnet.
  const QString own = kym::gateway::LocalComputerAddress(board.local_ip, board.subnet);
  if (own.isEmpty()) prompter_.ExpectMessage(QStringLiteral("no network address"));
  // Option 2 either fills server_ip with this computer's address and keeps port 8083, or shows a
  // message that there is none.
  window_->Destination_Click(2);
  QTRY_VERIFY(prompter_.AllSeen());
  if (!own.isEmpty()) {
    QCOMPARE(window_->field("server_ip")->text(), own);
    QCOMPARE(window_->field("server_port")->text(), QStringLiteral("8083"));
  }
  QCOMPARE(window_->destinationFrame()->toolTip(),
           QStringLiteral("Click \"Save\" to initiate changes."));
  // The maker's data server is not set: said, nothing changed.
  const QString port_before = window_->field("server_port")->text();
  prompter_.ExpectMessage(QStringLiteral("NorvalisDataServer"));
  // Option 1 only shows a message. The port is compared before and after to show that nothing
  // changed.
  window_->Destination_Click(1);
  QTRY_VERIFY(prompter_.AllSeen());
  QCOMPARE(window_->field("server_port")->text(), port_before);

  // "No" to the firewall question does what "Cancel" does. The question names the
  // firewall of this computer that would be changed.
  const QString question = kym::gateway::FirewallQuestion(QStringLiteral("8083"),
                                                          kym::gateway::InstalledFirewallTools());
  QVERIFY(!question.contains(QStringLiteral("Windows")));
  // Answering No must close the help panel and restore the button's Help caption.
  prompter_.Expect(ScriptedPrompter::Kind::kYesNo, question, kym::Answer::kNo);
  Button(QStringLiteral("Open Port To Firewall"))->click();
  QTRY_VERIFY(!window_->helpPanel()->isVisible());
  QCOMPARE(window_->helpButton()->text(), QStringLiteral("Help"));
}

// The PPPoE and TCP passwords are not shown in clear unless "show" is ticked; what is typed
// is what is saved either way.
void GatewayWindowTest::PasswordsHiddenUntilShown() {
  for (const char* name : {"pppoe_password", "tcp_password"}) {
    QLineEdit* box = window_->field(name);
    QVERIFY2(box, name);
    QCOMPARE(box->echoMode(), QLineEdit::Password);
    auto* show =
        window_->findChild<QCheckBox*>(QString::fromLatin1(name) + QStringLiteral("_show"));
    QVERIFY2(show, name);
    QCOMPARE(show->text(), QStringLiteral("show"));
    // Toggling show twice only switches the echo mode, and the typed text stays as it was.
    box->setText(QStringLiteral("s3cret"));
    show->click();
    QCOMPARE(box->echoMode(), QLineEdit::Normal);
    show->click();
    QCOMPARE(box->echoMode(), QLineEdit::Password);
    QCOMPARE(box->text(), QStringLiteral("s3cret"));
  }
}

QTEST_MAIN(GatewayWindowTest)
#include "test_gateway_window.moc"
