/*
 * Builds the requests sent to gateway boards, recognises their answers, keeps the list of boards
 * found and splits a TCP byte stream into whole answers. Requests are a four-byte command
 * followed, for SETT and FIRS, by the encoded record, giving 163 bytes like the answers.
 * ParseAnswer decides from the window state which answers count.
 */
#include "gateway/gateway_answer.h"

namespace kym::gateway {

QByteArray FindMessage() { return QByteArrayLiteral("FIND"); }
QByteArray SetMessage(const BoardRecord& record) {
  return QByteArrayLiteral("SETT") + record.Encode();
}
QByteArray FirmwareStartMessage(const BoardRecord& record) {
  return QByteArrayLiteral("FIRS") + record.Encode();
}

std::optional<Answer> ParseAnswer(int state, QByteArrayView datagram) {
  // Bytes after the first 163 are ignored.
  if (datagram.size() < kMessageSize) return std::nullopt;
  const QByteArrayView header = datagram.first(4);
  Answer::Kind kind;
  if (header == QByteArrayView("IMIN") && state == kSearching) {
    kind = Answer::kSearchAnswer;
  } else if (header == QByteArrayView("SETC") && state == kSetting) {
    kind = Answer::kSetAnswer;
  } else {
    return std::nullopt;
  }
  auto record = BoardRecord::Decode(datagram.sliced(4, BoardRecord::kSize));
  if (!record) return std::nullopt;
  return Answer{kind, *record};
}

bool BoardList::Add(const BoardRecord& record) {
  // Duplicates are found by MAC text, so a board that answers twice keeps its first record.
  if (Find(record.MacText())) return false;
  boards_.push_back(record);
  return true;
}

bool BoardList::Replace(const BoardRecord& record) {
  for (BoardRecord& board : boards_) {
    if (board.mac == record.mac) {
      board = record;
      return true;
    }
  }
  return false;
}

const BoardRecord* BoardList::Find(const QString& mac) const {
  for (const BoardRecord& board : boards_) {
    // The pointer refers into the vector and is valid only until the next Add or Clear.
    if (board.MacText().compare(mac, Qt::CaseInsensitive) == 0) return &board;
  }
  return nullptr;
}

std::vector<QByteArray> AnswerStream::Take(QByteArrayView bytes) {
  pending_.append(bytes.data(), bytes.size());
  std::vector<QByteArray> messages;
  while (pending_.size() >= 4) {
    const QByteArrayView header = QByteArrayView(pending_).first(4);
    if (header != QByteArrayView("IMIN") && header != QByteArrayView("SETC")) {
      // Not an answer: nothing after it can be trusted to be in step.
      pending_.clear();
      break;
    }
    // For example, a 200-byte segment starting with IMIN yields one 163-byte message and keeps 37
    // bytes for the next call.
    if (pending_.size() < kMessageSize) break;
    messages.push_back(pending_.left(kMessageSize));
    pending_.remove(0, kMessageSize);
  }
  return messages;
}

}  // namespace kym::gateway
