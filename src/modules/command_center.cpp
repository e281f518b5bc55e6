/*
 * Runs scripted exchanges with the monitor over the DeviceLink. Every received chunk goes into
 * reply_buffer_ and the terminal model. The send primitives clear that buffer, send, pause and
 * then wait on the link's WaitHub until the reply appears, the deadline passes, Quit is pressed or
 * the link is lost. Pause, Resume and Quit are flags that PressControl sets and every wait reads.
 * Each coroutine holds scope_ while it runs, and the destructor unhooks the receive sink only
 * while the link still exists.
 */
#include "modules/command_center.h"

namespace kym {
namespace {

QString ToDisplay(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

}  // namespace

CommandCenter::CommandCenter(DeviceLink& link, Prompter& prompter, QObject* parent)
    : QObject(parent), link_(link), link_guard_(&link), prompter_(prompter) {
  // The link delivers every received chunk here until the destructor hands it an empty sink.
  link_.SetCommandCenterSink([this](const QByteArray& chunk) { Receive(chunk); });
}

CommandCenter::~CommandCenter() {
  if (link_guard_) link_.SetCommandCenterSink({});
}

void CommandCenter::Receive(const QByteArray& chunk) {
  reply_buffer_ += chunk;
  // Past 64 KiB the oldest half is dropped: a 70000-byte buffer keeps its newest 35000 bytes.
  if (reply_buffer_.size() > kReplyCap) reply_buffer_.remove(0, reply_buffer_.size() / 2);
  terminal_.Append(ToDisplay(chunk));
  link_.hub().NotifyReceived();
}

void CommandCenter::AddProgress(const QString& line) {
  if (progress_.size() >= kMaxProgressLines) progress_.remove(0, kMaxProgressLines / 2);
  progress_.append(line);
  emit ProgressAdded(line);
}

void CommandCenter::ClearProgress() {
  progress_.clear();
  emit ProgressCleared();
}

void CommandCenter::PressControl(int index) {
  pause_requested_ = true;
  if (index == kPause) pause_requested_ = true;
  if (index == kResume) resume_requested_ = true;
  if (index == kQuit) quit_requested_ = true;
  emit ControlFlagsChanged();
  link_.hub().Notify();
}

void CommandCenter::ClearControlFlags() {
  pause_requested_ = resume_requested_ = quit_requested_ = false;
  emit ControlFlagsChanged();
}

// The guard is tested before link_ is touched, because the link object may already be gone.
bool CommandCenter::LinkLost() const { return !link_guard_ || !link_.IsPortConnected(); }

QString CommandCenter::LinkLostMessage() const {
  return QStringLiteral("link lost during \"") + QString::fromLatin1(last_step_) +
         QLatin1Char('"');
}

QCoro::Task<> CommandCenter::Dly(int ms) {
  const auto op = scope_.Enter();
  WaitHub& hub = link_.hub();
  const QDateTime end = hub.DeadlineIn(ms);
  co_await hub.Until([this] { return Interrupted(); }, end, false);
}

QCoro::Task<> CommandCenter::Pace(int ms) {
  const auto op = scope_.Enter();
  WaitHub& hub = link_.hub();
  const QDateTime end = hub.DeadlineIn(ms);
  co_await hub.Until([this] { return LinkLost(); }, end, false);
}

QDateTime CommandCenter::TimeOut(int seconds) const { return link_.hub().DeadlineSecond(seconds); }

QCoro::Task<> CommandCenter::Yield() { return link_.hub().Yield(); }

QCoro::Task<bool> CommandCenter::WaitResponse(int timeout_s, int count, QByteArray marker) {
  const auto op = scope_.Enter();
  // Without a marker the count is the only test, so a count of zero or less would be met at once;
  // that combination is refused with a message.
  if (marker.isEmpty() && count <= 0) {
    co_await prompter_.Message(
        QStringLiteral("WaitResponse Sub Error.... Must have number of characters specified."));
    co_return false;
  }
  WaitHub& hub = link_.hub();
  const QDateTime end = TimeOut(timeout_s);
  const qint64 end_ms = end.toMSecsSinceEpoch();
  // With a marker the count is ignored.
  auto arrived = [&] {
    return marker.isEmpty() ? reply_buffer_.size() >= count : reply_buffer_.contains(marker);
  };
  // The hub wait also wakes on a pause request, so the loop can run PauseSub and then go on
  // waiting against the same deadline.
  const std::function<bool()> wake = [&] {
    if (arrived()) return true;
    if (pause_requested_) return true;
    return Interrupted();
  };
  for (;;) {
    // Order matters: a reply that is already in the buffer wins even if Quit was pressed in the
    // same pass.
    if (arrived()) co_return true;
    if (pause_requested_) co_await PauseSub();
    if (Interrupted()) co_return false;
    if (hub.IsShutDown() || hub.clock().NowMSecs() >= end_ms) co_return false;
    co_await hub.Until(wake, end);
  }
}

QCoro::Task<> CommandCenter::PauseAndQuitTest(bool& failed) {
  const auto op = scope_.Enter();
  if (pause_requested_) co_await PauseSub();
  if (quit_requested_) failed = true;
}

QCoro::Task<bool> CommandCenter::SendWaitResp(QByteArray text, bool add_cr, int delay_ms,
                                              int timeout_s, int count, QByteArray marker) {
  const auto op = scope_.Enter();
  bool failed = false;
  // Each PauseAndQuitTest first holds any pending pause, then records a pressed Quit in failed.
  co_await PauseAndQuitTest(failed);
  last_step_ = text;
  if (add_cr) text += '\r';
  AddProgress(QString());
  // Cleared before sending, so WaitResponse only sees the answer to this command.
  ClearReplyBuffer();
  Send(text);
  co_await Yield();
  co_await PauseAndQuitTest(failed);
  co_await Dly(delay_ms);
  co_await PauseAndQuitTest(failed);
  co_await Yield();
  const bool ok = co_await WaitResponse(timeout_s, count, marker);
  // A good reply still honours a pause or Quit pressed while it was awaited.
  if (ok) co_await PauseAndQuitTest(failed);
  if (ok) co_return failed;
  // Quit and a lost link are not the module's silence: the caller says what happened.
  if (quit_requested_) co_return true;
  if (LinkLost()) co_return true;
  co_await prompter_.Message(QStringLiteral("Error sending ") + QString::fromLatin1(text) +
                             QStringLiteral(". Try from start."));
  co_return true;
}

QCoro::Task<bool> CommandCenter::CmdMode() {
  const auto op = scope_.Enter();
  last_step_ = QByteArrayLiteral("$$$");
  ClearReplyBuffer();
  Send(last_step_);
  const bool answered = co_await WaitResponse(6, 0, QByteArrayLiteral("CMD"));
  co_return answered;
}

QCoro::Task<> CommandCenter::PauseSub() {
  const auto op = scope_.Enter();
  // The pause request is used up here; a Resume already pressed lets the script go on at once.
  pause_requested_ = false;
  emit ControlFlagsChanged();
  if (resume_requested_) co_return;
  WaitHub& hub = link_.hub();
  // Held until Resume, Quit or the link going away; no deadline: a person decides.
  const std::function<bool()> released = [this] { return resume_requested_ || Interrupted(); };
  for (;;) {
    if (Interrupted() || hub.IsShutDown()) co_return;
    // A deadline of about a century stands for no time-out; only the released condition or a
    // shut-down hub ends the loop.
    co_await hub.Until(released, hub.DeadlineIn(100LL * 365 * 24 * 3600 * 1000), false);
    if (resume_requested_) co_return;
  }
}

QCoro::Task<> CommandCenter::ExitBridge() {
  const auto op = scope_.Enter();
  // Five lone "A" with these pauses make the monitor leave bridge mode.
  static constexpr int kPausesMs[] = {1550, 1550, 750, 750};
  for (int pause_ms : kPausesMs) {
    if (LinkLost()) co_return;
    Send(QByteArrayLiteral("A"));
    co_await Yield();
    co_await Pace(pause_ms);
  }
  if (LinkLost()) co_return;
  Send(QByteArrayLiteral("A"));
  co_await Yield();
}

}  // namespace kym
