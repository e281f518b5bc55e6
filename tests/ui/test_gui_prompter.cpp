/*
 * Checks that the GUI prompter's dialogs return their answers through the awaited task while the
 * event loop keeps running. Each test starts a prompt, stores its result in a then() continuation,
 * finds the open dialog, answers it, and waits with QTRY for the stored result. OpenBox finds the
 * visible message box, searching top-level widgets first and then all widgets.
 */
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "run_task.h"
#include "ui/gui_prompter.h"

// The dialogs are awaited, not run in a loop of their own: the answer comes back through
// the task once the person clicks.
class GuiPrompterTest : public QObject {
  Q_OBJECT
 private slots:
  void QuestionsReturnTheClickedButton_data();
  void QuestionsReturnTheClickedButton();
  void MessageWaitsForOk();
  void FileChoice();
  void SaveChoiceAsksBeforeReplacing();
};

namespace {

QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  for (QWidget* w : QApplication::allWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

}  // namespace

// The button is stored as an int and cast back to a standard button when clicked. Yes must give
// true, and No must give false.
void GuiPrompterTest::QuestionsReturnTheClickedButton_data() {
  QTest::addColumn<int>("button");
  QTest::addColumn<bool>("answer");
  QTest::newRow("yes") << int(QMessageBox::Yes) << true;
  QTest::newRow("no") << int(QMessageBox::No) << false;
}

void GuiPrompterTest::QuestionsReturnTheClickedButton() {
  QFETCH(int, button);
  QFETCH(bool, answer);
  QWidget window;
  window.show();
  kym::GuiPrompter prompter(&window);
  std::optional<bool> result;
  auto asking =
      prompter.AskYesNo(QStringLiteral("Connection error. Try again?")).then([&](bool yes) {
        result = yes;
      });
  QMessageBox* box = nullptr;
  QTRY_VERIFY((box = OpenBox()) != nullptr);
  QCOMPARE(box->text(), QStringLiteral("Connection error. Try again?"));
  QVERIFY(!result.has_value());  // the event loop runs on while the question is open
  box->button(QMessageBox::StandardButton(button))->click();
  QTRY_VERIFY(result.has_value());
  QCOMPARE(*result, answer);
}

void GuiPrompterTest::MessageWaitsForOk() {
  QWidget window;
  window.show();
  kym::GuiPrompter prompter(&window);
  bool done = false;
  auto showing =
      prompter.Message(QStringLiteral("Error opening COM port")).then([&] { done = true; });
  QMessageBox* box = nullptr;
  QTRY_VERIFY((box = OpenBox()) != nullptr);
  // The short wait lets the loop run, so a message that completed before OK was pressed would show
  // up here.
  QTest::qWait(50);
  QVERIFY(!done);
  box->button(QMessageBox::Ok)->click();
  QTRY_VERIFY(done);
}

void GuiPrompterTest::FileChoice() {
  QWidget window;
  window.show();
  kym::GuiPrompter prompter(&window);
  for (const bool accept : {true, false}) {
    std::optional<QString> chosen;
    auto choosing = prompter
                        .ChooseSaveFile(QStringLiteral("Create CSV File"), QStringLiteral("*.csv"),
                                        QDir::tempPath())
                        .then([&](QString path) { chosen = path; });
    QFileDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<QFileDialog*>()) != nullptr && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Create CSV File"));
    const QString path = QDir::tempPath() + QStringLiteral("/kym-prompter-test.csv");
    dialog->selectFile(path);
    if (accept) {
      // QFileDialog's accept is protected, so it is called by name through the meta-object system.
      QMetaObject::invokeMethod(dialog, "accept");
    } else {
      dialog->reject();
    }
    QTRY_VERIFY(chosen.has_value());
    QCOMPARE(*chosen, accept ? path : QString());
    // Waiting for the dialog to be gone keeps the next round's findChild from finding this one.
    QTRY_VERIFY(window.findChild<QFileDialog*>() == nullptr);
  }
}

void GuiPrompterTest::SaveChoiceAsksBeforeReplacing() {
  QTemporaryDir dir;
  const QString existing = dir.filePath(QStringLiteral("kept.csv"));
  QFile file(existing);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();
  QWidget window;
  window.show();
  kym::GuiPrompter prompter(&window);
  for (const bool replace : {false, true}) {
    std::optional<QString> chosen;
    auto choosing =
        prompter
            .ChooseSaveFile(QStringLiteral("Create CSV File"), QStringLiteral("*.csv"), dir.path())
            .then([&](QString path) { chosen = path; });
    QFileDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<QFileDialog*>()) != nullptr && dialog->isVisible());
    dialog->selectFile(existing);
    // The question runs a loop of its own inside accept(), so it is answered from a timer.
    QString question;
    // Polls every 20 ms until the question box appears, then stops itself, records the text and
    // clicks Yes or No.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (QMessageBox* box = OpenBox()) {
        answer.stop();
        question = box->text();
        box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
      }
    });
    answer.start(20);
    // The call is queued, so accept and the question it opens run from the event loop that
    // QTRY_VERIFY drives next.
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    QTRY_VERIFY(!question.isEmpty());
    QVERIFY2(question.contains(QStringLiteral("already exists")), qPrintable(question));
    // Refusing to replace leaves the file dialog open and the task unfinished, and rejecting the
    // dialog then yields an empty path.
    if (!replace) {
      QTest::qWait(50);
      QVERIFY(!chosen.has_value());  // still choosing
      dialog->reject();
    }
    QTRY_VERIFY(chosen.has_value());
    QCOMPARE(*chosen, replace ? existing : QString());
    QTRY_VERIFY(window.findChild<QFileDialog*>() == nullptr);
  }
}

QTEST_MAIN(GuiPrompterTest)
#include "test_gui_prompter.moc"
