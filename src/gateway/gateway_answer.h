#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

#include "gateway/board_record.h"

namespace kym::gateway {

// What the gateway window is doing; it decides which answers are taken.
enum GatewayState : int {
  kIdle = 0,
  kSearching = 1,
  kSetting = 2,
  kSetConfirmed = 3,
  kUploading = 4,
  kUploadFinished = 5,
};

// Messages are a 4-byte command, then the record where there is one.
inline constexpr int kMessageSize = 4 + BoardRecord::kSize;

QByteArray FindMessage();
QByteArray SetMessage(const BoardRecord& record);
QByteArray FirmwareStartMessage(const BoardRecord& record);

struct Answer {
  enum Kind { kSearchAnswer, kSetAnswer };
  Kind kind;
  BoardRecord record;
};

// An answer the current state takes: "IMIN" while searching, "SETC" while setting, each
// with a whole record. Anything else (another header, another state, fewer than 163
// bytes) is nothing.
std::optional<Answer> ParseAnswer(int state, QByteArrayView datagram);

// The boards found, keyed by MAC text, in the order they answered.
class BoardList {
 public:
  // False when the MAC was already listed (its row stays as it is).
  bool Add(const BoardRecord& record);
  // Replaces the record stored under its MAC; false when that MAC is not listed.
  bool Replace(const BoardRecord& record);
  void Clear() { boards_.clear(); }
  const BoardRecord* Find(const QString& mac) const;
  int size() const { return int(boards_.size()); }
  bool empty() const { return boards_.empty(); }
  const BoardRecord& at(int row) const { return boards_[size_t(row)]; }
  auto begin() const { return boards_.begin(); }
  auto end() const { return boards_.end(); }

 private:
  std::vector<BoardRecord> boards_;
};

// Splits a TCP stream into messages: a segment may carry part of an answer or several.
// Bytes that cannot start an answer are dropped.
class AnswerStream {
 public:
  // Appends `bytes` and returns every whole message now complete.
  std::vector<QByteArray> Take(QByteArrayView bytes);

 private:
  QByteArray pending_;
};

}  // namespace kym::gateway
