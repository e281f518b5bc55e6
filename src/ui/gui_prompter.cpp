#include "ui/gui_prompter.h"

#include <qcoro/qcorosignal.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace kym {

QCoro::Task<int> GuiPrompter::Ask(QString text, int buttons) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, title_, text,
                              static_cast<QMessageBox::StandardButtons>(buttons), parent_);
  // Deleted here once answered, not on close: the answer reaches us through a queued
  // connection to the box, which a box already deleted would swallow.
  box->setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);
  QPointer<QMessageBox> guard(box);
  box->open();
  co_await qCoro(box, &QMessageBox::finished);
  if (!guard) co_return QMessageBox::Cancel;
  auto* clicked = box->clickedButton();
  const int answer =
      clicked ? static_cast<int>(box->standardButton(clicked)) : int(QMessageBox::Cancel);
  box->deleteLater();
  co_return answer;
}

QCoro::Task<> GuiPrompter::Message(QString text) { co_await Ask(text, QMessageBox::Ok); }

QCoro::Task<bool> GuiPrompter::AskYesNo(QString text) {
  const int b = co_await Ask(text, QMessageBox::Yes | QMessageBox::No);
  co_return b == QMessageBox::Yes;
}

QCoro::Task<Answer> GuiPrompter::AskYesNoCancel(QString text) {
  const int b = co_await Ask(text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  co_return b == QMessageBox::Yes ? Answer::kYes
  : b == QMessageBox::No          ? Answer::kNo
                                  : Answer::kCancel;
}

QCoro::Task<bool> GuiPrompter::AskOkCancel(QString text) {
  const int b = co_await Ask(text, QMessageBox::Ok | QMessageBox::Cancel);
  co_return b == QMessageBox::Ok;
}

QCoro::Task<QString> GuiPrompter::ChooseFile(QString title, QString filter, QString initial,
                                             bool save) {
  auto* dialog = new QFileDialog(parent_, title, initial, filter);
  dialog->setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  QPointer<QFileDialog> guard(dialog);
  dialog->open();
  const int result = co_await qCoro(dialog, &QFileDialog::finished);
  if (!guard) co_return {};
  const QStringList files = dialog->selectedFiles();
  dialog->deleteLater();
  if (result != QDialog::Accepted || files.isEmpty()) co_return {};
  co_return files.first();
}

QCoro::Task<QString> GuiPrompter::ChooseOpenFile(QString title, QString filter, QString initial) {
  co_return co_await ChooseFile(title, filter, initial, false);
}

QCoro::Task<QString> GuiPrompter::ChooseSaveFile(QString title, QString filter, QString initial) {
  co_return co_await ChooseFile(title, filter, initial, true);
}

void GuiPrompter::Beep() { QApplication::beep(); }

}  // namespace kym
