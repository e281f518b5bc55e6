#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "core/prompter.h"
#include "core/text_model.h"
#include "link/device_link.h"

namespace kym {

// The engine of the Command Center: its own reply buffer fed with every serial chunk, the
// send-and-wait primitives the WiFly scripts are made of, and the Pause/Resume/Quit
// control of a running script. Lives as long as the program; the window only shows it.
class CommandCenter : public QObject {
  Q_OBJECT
 public:
  // Like the other text boxes: past the cap the oldest half of the buffer goes.
  static constexpr qsizetype kReplyCap = 64 * 1024;
  static constexpr int kMaxProgressLines = 5000;
  enum Control { kPause = 0, kResume = 1, kQuit = 2 };

  CommandCenter(DeviceLink& link, Prompter& prompter, QObject* parent = nullptr);
  ~CommandCenter() override;

  DeviceLink& link() const { return link_; }
  Prompter& prompter() const { return prompter_; }

  // --- what was received ------------------------------------------------------------
  const QByteArray& ReplyBuffer() const { return reply_buffer_; }
  void ClearReplyBuffer() { reply_buffer_.clear(); }
  // A received serial chunk (the link's receive handler calls this in every mode).
  void Receive(const QByteArray& chunk);
  TextModel& terminal() { return terminal_; }

  // --- the progress list ------------------------------------------------------------
  const QStringList& Progress() const { return progress_; }
  void AddProgress(const QString& line);
  void ClearProgress();

  // --- Pause / Resume / Quit ----------------------------------------------------------
  // One array of buttons: any of them requests a pause, then sets its own flag.
  void PressControl(int index);
  void ClearControlFlags();
  bool pauseRequested() const { return pause_requested_; }
  bool resumeRequested() const { return resume_requested_; }
  bool quitRequested() const { return quit_requested_; }

  // --- the primitives -----------------------------------------------------------------
  QCoro::Task<> Dly(int ms);
  // The absolute end of a wait of `seconds` whole seconds.
  QDateTime TimeOut(int seconds) const;
  // True when `marker` (or, with no marker, `count` characters) is in the reply buffer
  // before the time-out. The reply is tested before the clock on every pass.
  QCoro::Task<bool> WaitResponse(int timeout_s, int count, QByteArray marker);
  // True when the step failed or the person quit.
  QCoro::Task<bool> SendWaitResp(QByteArray text, bool add_cr, int delay_ms, int timeout_s,
                                 int count, QByteArray marker);
  QCoro::Task<bool> CmdMode();
  QCoro::Task<> PauseSub();
  QCoro::Task<> ExitBridge();
  QCoro::Task<> Yield();
  bool Send(const QByteArray& text) { return link_.SendByte(text); }

 signals:
  void ProgressAdded(const QString& line);
  void ProgressCleared();
  void ControlFlagsChanged();

 private:
  QCoro::Task<> PauseAndQuitTest(bool& failed);

  DeviceLink& link_;
  // Null once the link is going away (the engine may be one of its children).
  QPointer<DeviceLink> link_guard_;
  Prompter& prompter_;
  QByteArray reply_buffer_;
  TextModel terminal_;
  QStringList progress_;
  bool pause_requested_ = false;
  bool resume_requested_ = false;
  bool quit_requested_ = false;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym
