/*
 * Awaitable message boxes and file dialogs that sit over one window, plus a prompter that forwards
 * to them or to a replacement. GuiPrompter::Ask opens a QMessageBox, waits for its finished signal
 * and turns the clicked button into a standard-button value; Message and the Yes/No/Ok variants
 * narrow that value down. ChooseFile follows the same open, await and clean up pattern with a
 * QFileDialog. WindowPrompter sends every call to target(), which is either the tool's own
 * prompter or its private GuiPrompter, pointed at the current window just before each call.
 */
#include "ui/gui_prompter.h"

#include <qcoro/qcorosignal.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace kym {

// A null window does nothing; otherwise the top-level window is used, so passing any child widget
// raises the whole window.
void BringToFront(QWidget* window) {
  if (!window) return;
  window = window->window();
  if (window->isMinimized()) {
    window->showNormal();
  } else if (!window->isVisible()) {
    window->show();
  }
  window->raise();
  window->activateWindow();
}

// asker is a QPointer, so if the window is destroyed while the box is open, the BringToFront after
// the await gets null and returns.
QCoro::Task<int> GuiPrompter::Ask(QString text, int buttons) {
  // The box goes over the window that asked, which comes to the front with it.
  QPointer<QWidget> asker = parent_ ? parent_->window() : nullptr;
  BringToFront(asker);
  auto* box = new QMessageBox(QMessageBox::NoIcon, title_, text,
                              static_cast<QMessageBox::StandardButtons>(buttons), asker);
  // Deleted here once answered, not on close: the answer reaches us through a queued
  // connection to the box, which a box already deleted would swallow.
  box->setWindowModality(asker ? Qt::WindowModal : Qt::ApplicationModal);
  // The box is a child of asker, so destroying the window destroys the box too; the guard detects
  // that after the await.
  QPointer<QMessageBox> guard(box);
  box->open();
  co_await qCoro(box, &QMessageBox::finished);
  // A box destroyed before it was answered counts as Cancel and is not touched again.
  if (!guard) co_return QMessageBox::Cancel;
  // If the box closed with no button clicked, the answer falls back to Cancel.
  auto* clicked = box->clickedButton();
  const int answer =
      clicked ? static_cast<int>(box->standardButton(clicked)) : int(QMessageBox::Cancel);
  box->deleteLater();
  // The operation goes on in that window: it stays in front once the box is gone.
  BringToFront(asker);
  co_return answer;
}

// A single Ok button; the answer is ignored, so the task finishes once the box is dismissed.
QCoro::Task<> GuiPrompter::Message(QString text) { co_await Ask(text, QMessageBox::Ok); }

QCoro::Task<bool> GuiPrompter::AskYesNo(QString text) {
  // Any answer other than Yes counts as No, including the Cancel given for a destroyed box.
  const int b = co_await Ask(text, QMessageBox::Yes | QMessageBox::No);
  co_return b == QMessageBox::Yes;
}

// Cancel is also the answer for anything that is neither Yes nor No, such as a destroyed box.
QCoro::Task<Answer> GuiPrompter::AskYesNoCancel(QString text) {
  const int b = co_await Ask(text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (b == QMessageBox::Yes) co_return Answer::kYes;
  if (b == QMessageBox::No) co_return Answer::kNo;
  co_return Answer::kCancel;
}

QCoro::Task<bool> GuiPrompter::AskOkCancel(QString text) {
  const int b = co_await Ask(text, QMessageBox::Ok | QMessageBox::Cancel);
  co_return b == QMessageBox::Ok;
}

// Saving uses AnyFile so a new name can be typed; opening uses ExistingFile so only files that
// exist can be picked.
QCoro::Task<QString> GuiPrompter::ChooseFile(QString title, QString filter, QString initial,
                                             bool save) {
  QPointer<QWidget> asker = parent_ ? parent_->window() : nullptr;
  BringToFront(asker);
  auto* dialog = new QFileDialog(asker, title, initial, filter);
  dialog->setWindowModality(asker ? Qt::WindowModal : Qt::ApplicationModal);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  QPointer<QFileDialog> guard(dialog);
  dialog->open();
  const int result = co_await qCoro(dialog, &QFileDialog::finished);
  if (!guard) co_return {};
  // The selection is copied out before deleteLater, while the dialog still exists.
  const QStringList files = dialog->selectedFiles();
  dialog->deleteLater();
  BringToFront(asker);
  // A rejected dialog or an empty selection both give an empty string, which callers treat as
  // cancelled.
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

// --- WindowPrompter ---------------------------------------------------------------------

WindowPrompter::WindowPrompter(Prompter& tool, QWidget* window)
    : tool_(tool),
      tool_gui_(dynamic_cast<GuiPrompter*>(&tool)),
      window_(window),
      gui_(nullptr, tool_gui_ ? tool_gui_->title() : QStringLiteral("KYM Data Display")) {}

void WindowPrompter::SetWindow(QWidget* window) { window_ = window; }

// window_ is a QPointer, so once that window is destroyed this falls back to the tool prompter's
// window, or to null.
QWidget* WindowPrompter::window() const {
  if (window_) return window_->window();
  return tool_gui_ ? tool_gui_->window() : nullptr;
}

// A non-dialog tool prompter receives every call unchanged. Otherwise gui_ is pointed at window()
// on each call, so a box always follows the latest SetWindow.
Prompter& WindowPrompter::target() {
  if (!tool_gui_) return tool_;
  gui_.SetWindow(window());
  return gui_;
}

// The target's task is returned directly rather than awaited here, so the caller awaits the real
// box.
QCoro::Task<> WindowPrompter::Message(QString text) { return target().Message(std::move(text)); }

QCoro::Task<bool> WindowPrompter::AskYesNo(QString text) {
  return target().AskYesNo(std::move(text));
}

QCoro::Task<Answer> WindowPrompter::AskYesNoCancel(QString text) {
  return target().AskYesNoCancel(std::move(text));
}

QCoro::Task<bool> WindowPrompter::AskOkCancel(QString text) {
  return target().AskOkCancel(std::move(text));
}

QCoro::Task<QString> WindowPrompter::ChooseOpenFile(QString title, QString filter,
                                                    QString initial) {
  return target().ChooseOpenFile(std::move(title), std::move(filter), std::move(initial));
}

QCoro::Task<QString> WindowPrompter::ChooseSaveFile(QString title, QString filter,
                                                    QString initial) {
  return target().ChooseSaveFile(std::move(title), std::move(filter), std::move(initial));
}

}  // namespace kym
