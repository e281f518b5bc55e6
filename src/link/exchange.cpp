#include "link/device_link.h"

// What an exchange with the device uses: the reply waits, the reply-capture and
// command-byte flags, the acknowledgement gate, and the one exchange turn.
namespace kym {

void DeviceLink::SetExchangeBusy(bool busy) {
  exchange_busy_ = busy;
  if (busy) gathering_.Resume();
  emit ExchangeBusyChanged(busy);
  hub_.Notify();
}

QCoro::Task<bool> DeviceLink::RxTimeOut(int seconds, QByteArray text1, QByteArray text2) {
  const auto op = scope_.Enter();
  SetReplyCapture(true);
  const QDateTime deadline = hub_.DeadlineSecond(seconds);
  const std::function<bool()> awaited = [&] {
    if (text1.isEmpty() && text2.isEmpty()) return !reply_buffer_.isEmpty();
    if (text2.isEmpty()) return reply_buffer_.contains(text1);
    if (text1.isEmpty() && !reply_buffer_.isEmpty()) return true;
    return reply_buffer_.contains(text1) || reply_buffer_.contains(text2);
  };
  const bool arrived = co_await Until(awaited, deadline);
  SetReplyCapture(false);
  co_return arrived;
}

QCoro::Task<bool> DeviceLink::Until(std::function<bool()> condition, QDateTime deadline) {
  // The hub is told when the link goes down, so a hang-up ends the wait at once.
  const std::function<bool()> settled = [&] { return condition() || !IsPortConnected(); };
  const bool ended = co_await hub_.Until(settled, deadline);
  // An answer that came just before the link went still counts.
  co_return ended&& condition();
}

void DeviceLink::SetReplyCapture(bool on) {
  reply_capture_ = on;
  if (on) gathering_.Resume();
  hub_.Notify();
}

void DeviceLink::SetCommandByteExchange(bool on) {
  command_byte_exchange_ = on;
  if (on) gathering_.Resume();
  hub_.Notify();
  if (!on) ReadHeldBytes();
}

void DeviceLink::SetAwaitingAck(bool on) {
  awaiting_ack_ = qMax(0, awaiting_ack_ + (on ? 1 : -1));
  if (on) {
    gathering_.Resume();
    ReadHeldBytes();
  }
}

}  // namespace kym
