#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <optional>
#include <string_view>

#include "core/settings_store.h"
#include "core/text_model.h"
#include "link/device_link.h"
#include "protocol/catalogue.h"

namespace kym::protocol {

constexpr quint8 kAcknowledge = 0xFC;
constexpr quint8 kDefaultCommandByte = 0xFC;

// The Command Byte menu: entries 0..3 are 0xFC..0xFF, entry 4 is 0xF9, anything else 0xFC.
quint8 CommandByteForMenuIndex(int index);
// "0xF9", "0xFC" .. "0xFF".
QString CommandByteText(quint8 value);
// The menu's five entries, in menu order.
QStringList CommandByteMenu();
// The channel list: "01" .. "32"; entry 1 ("02") is selected at start.
QStringList ChannelTexts();
constexpr int kInitialChannelIndex = 1;

// What a command's steps fill in: the argument text(s), the channel, the argument bytes.
struct Arguments {
  QByteArray value;
  QByteArray value2;
  int channel = 0;
  QByteArray bytes;
};

// Sets the reply-capture flag (and for command-byte exchanges the exchange flag too) for
// as long as it lives, so that every way out of an exchange clears them.
class ExchangeFlags {
 public:
  ExchangeFlags(DeviceLink& link, bool command_byte) : link_(link), command_byte_(command_byte) {
    link_.SetReplyCapture(true);
    if (command_byte_) link_.SetCommandByteExchange(true);
  }
  ~ExchangeFlags() {
    link_.SetReplyCapture(false);
    if (command_byte_) link_.SetCommandByteExchange(false);
  }
  ExchangeFlags(const ExchangeFlags&) = delete;
  ExchangeFlags& operator=(const ExchangeFlags&) = delete;

 private:
  DeviceLink& link_;
  bool command_byte_;
};

// Marks a wait for the one-byte acknowledgement for as long as it lives.
class AckWait {
 public:
  explicit AckWait(DeviceLink& link) : link_(link) { link_.SetAwaitingAck(true); }
  ~AckWait() { link_.SetAwaitingAck(false); }
  AckWait(const AckWait&) = delete;
  AckWait& operator=(const AckWait&) = delete;

 private:
  DeviceLink& link_;
};

// Writes catalogue commands on the link, piece by piece with their pauses, and holds the
// shared exchange procedures of both frames.
class CommandSender {
 public:
  CommandSender(DeviceLink& link, SettingsStore& settings);

  DeviceLink& link() const { return link_; }
  WaitHub& hub() const { return link_.hub(); }

  // What to tell when an answer did not come: `timeout_text`, or why the link went.
  QString NoAnswerText(const QString& timeout_text) const;

  // The command byte that opens every command-byte frame (setting "CMDbyte").
  quint8 CommandByte() const;
  void SetCommandByte(quint8 value);
  // The byte the last discovery found (0: none yet).
  quint8 DetectedCommandByte() const { return detected_; }

  // Frame openers.
  QCoro::Task<> EnterSYS();
  QCoro::Task<> ChanCmd(int channel);
  QCoro::Task<> RequestPrefix();
  QCoro::Task<> CommandBytePrefix(int pause_ms);
  // Clears the reply buffer, writes the piece and waits for 0xFC anywhere in the buffer.
  QCoro::Task<bool> AcknowledgedPiece(QByteArray piece, int seconds);

  // Runs a command's steps. False when an acknowledged piece got no answer or the tool is
  // shutting down; the steps after it are not written.
  QCoro::Task<bool> Run(const Script& script, Arguments args = {});
  // As above for the catalogue entry `id`.
  QCoro::Task<bool> Run(std::string_view id, Arguments args = {});

  // 3-s wait: true when the first thing to arrive holds 0xFC, false on anything else.
  QCoro::Task<bool> WaitAck();
  // Tries FC, FD, FE, FF; the one answered with 0xFC, or 0. `progress` shows the try.
  QCoro::Task<quint8> DetectCommandByte(TextModel& progress);
  QCoro::Task<> RequestLoggerPointer();
  // "+" three times, then up to about 4 s for "OK". The wait also ends (false) when the
  // link goes down or `stop` says so.
  QCoro::Task<bool> EnterATMode(std::function<bool()> stop = {});
  // "^^^RQSPKS": the leading decimal digits of the reply; nothing when fewer than two
  // characters came within 3 s.
  QCoro::Task<std::optional<QByteArray>> ReadChunkSize();

 private:
  QCoro::Task<bool> SendPiece(QByteArray piece, int ack_seconds, int retries);

  DeviceLink& link_;
  SettingsStore& settings_;
  quint8 detected_ = 0;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym::protocol
