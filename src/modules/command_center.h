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

  // --- the link under the engine ------------------------------------------------------
  // The link to the monitor is down (the port hung up, the connection dropped): nothing
  // sent now arrives, so every wait of the engine ends at once.
  bool LinkLost() const;
  // What ends a wait before its reply: Quit, or the link gone.
  bool Interrupted() const { return quit_requested_ || LinkLost(); }
  // The last command the engine sent (without its CR), to say which step a lost link
  // interrupted.
  const QByteArray& lastStep() const { return last_step_; }
  // "link lost during \"<last step>\"".
  QString LinkLostMessage() const;

  // --- the primitives -----------------------------------------------------------------
  // A pause between steps; ends early on Quit or a lost link.
  QCoro::Task<> Dly(int ms);
  // A pause the monitor's timing needs (the bridge exit pattern): ends early only when the
  // link is gone, not on Quit, since the abort path relies on it.
  QCoro::Task<> Pace(int ms);
  // The absolute end of a wait of `seconds` whole seconds.
  QDateTime TimeOut(int seconds) const;
  // True when `marker` (or, with no marker, `count` characters) is in the reply buffer
  // before the time-out. The reply is tested before the clock on every pass; Quit and a
  // lost link end the wait at once (false).
  QCoro::Task<bool> WaitResponse(int timeout_s, int count, QByteArray marker);
  // True when the step failed, the person quit or the link was lost. A reply that did not
  // come is reported ("Error sending ..."); Quit and a lost link are left to the caller.
  QCoro::Task<bool> SendWaitResp(QByteArray text, bool add_cr, int delay_ms, int timeout_s,
                                 int count, QByteArray marker);
  QCoro::Task<bool> CmdMode();
  QCoro::Task<> PauseSub();
  // Sends the bridge exit pattern; stops when the link is gone.
  QCoro::Task<> ExitBridge();
  QCoro::Task<> Yield();
  // Nothing goes out once the link is lost (the link would only complain of a closed port).
  bool Send(const QByteArray& text) { return !LinkLost() && link_.SendByte(text); }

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
  QByteArray last_step_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym
