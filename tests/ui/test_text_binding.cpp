/*
 * Checks how BindTextModel carries a TextModel's text into a QPlainTextEdit. Appends and clears
 * are gathered and reach the box's document later as one change. A hidden box takes no change
 * until it is shown. A line width given to the binding breaks long lines in the box only.
 */
#include <QPlainTextEdit>
#include <QTest>

#include "core/text_model.h"
#include "ui/text_binding.h"

class TextBindingTest : public QObject {
  Q_OBJECT
 private slots:
  void PiecesReachTheBoxOnceAFrame();
  void AHiddenBoxCatchesUpWhenItShows();
  void LongLinesAreBrokenAtASpace();
};

void TextBindingTest::PiecesReachTheBoxOnceAFrame() {
  kym::TextModel model;
  model.Append(QStringLiteral("before "));
  QPlainTextEdit box;
  box.show();
  kym::BindTextModel(&box, model);
  QCOMPARE(box.toPlainText(), QStringLiteral("before "));
  int changes = 0;
  connect(box.document(), &QTextDocument::contentsChanged, &box, [&changes] { ++changes; });
  for (int i = 0; i < 50; ++i) model.Append(QStringLiteral("ab"));
  // The fifty appends have not reached the document yet; after the wait, all of them arrive as a
  // single change.
  QCOMPARE(changes, 0);
  QTRY_COMPARE(box.toPlainText(), QStringLiteral("before ") + QStringLiteral("ab").repeated(50));
  QCOMPARE(changes, 1);
  // A clear followed by appends is one change too.
  model.Clear();
  model.Append(QStringLiteral("after"));
  QTRY_COMPARE(box.toPlainText(), QStringLiteral("after"));
  QCOMPARE(changes, 2);
}

void TextBindingTest::AHiddenBoxCatchesUpWhenItShows() {
  kym::TextModel model(64);
  QPlainTextEdit box;
  kym::BindTextModel(&box, model);
  int changes = 0;
  connect(box.document(), &QTextDocument::contentsChanged, &box, [&changes] { ++changes; });
  for (int i = 0; i < 100; ++i) model.Append(QString::number(i % 10));
  QTest::qWait(120);
  // Hidden for 120 ms, the box has taken none of the hundred appends.
  QCOMPARE(changes, 0);
  box.show();
  QTRY_COMPARE(box.toPlainText(), model.Text());
  QCOMPARE(changes, 1);
  model.Append(QStringLiteral("x"));
  QTRY_COMPARE(box.toPlainText(), model.Text());
}

void TextBindingTest::LongLinesAreBrokenAtASpace() {
  kym::TextModel model;
  QPlainTextEdit box;
  box.show();
  kym::BindTextModel(&box, model, 8);
  model.Append(QStringLiteral(" 254 255 5 1"));
  model.Append(QStringLiteral(" 2 3\n 4"));
  // With a width of 8, " 254 255" fills the first line, so the break goes before the space ahead
  // of "5". " 5 1" from the first append joins " 2 3" from the second, and the model's own newline
  // stays where it was.
  QTRY_COMPARE(box.toPlainText(), QStringLiteral(" 254 255\n 5 1 2 3\n 4"));
  // The model keeps the text as it came.
  QCOMPARE(model.Text(), QStringLiteral(" 254 255 5 1 2 3\n 4"));
}

QTEST_MAIN(TextBindingTest)
#include "test_text_binding.moc"
