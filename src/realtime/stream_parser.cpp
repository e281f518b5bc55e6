#include "realtime/stream_parser.h"

namespace kym {

void StreamParser::ProcessByte(quint8 byte) {
  if (record_parser_) {
    record_parser_(byte);
    return;
  }
  if (multi_channel_) {
    // The flagged and short variants carry FF FE at bytes 617-618 where the checked one
    // has counter data; decide just before byte 621 arrives.
    if (length_ == kLength48 && index_ == 620) {
      length_ = packet_[617] == 0xFF && packet_[618] == 0xFE ? kLength48Flagged : kLength48;
    }
    Store(byte);
    if (index_ >= length_) {
      decoders_.DisplayKYMData(packet_, length_);
      index_ = 0;
      multi_channel_ = false;
    }
    return;
  }
  if (!multi_record_) {
    oldest_ = previous_;
    previous_ = newest_;
    newest_ = byte;
    if (oldest_ != 0xFE || previous_ != 0xFF) return;
    switch (newest_) {
      case 0x13:
        multi_record_ = true;
        length_ = kLengthMultiRecord;
        index_ = 3;
        break;
      case 0x05:
        multi_channel_ = true;
        length_ = last_chunk_length_ == kLength48Short ? kLength48Short : kLength48;
        index_ = 3;
        break;
      case 0x07:
        multi_channel_ = true;
        length_ = kLength32;
        index_ = 3;
        break;
      default:
        break;
    }
    return;
  }
  if (index_ <= length_) {
    Store(byte);
    if (index_ >= length_) {
      decoders_.DisplayDataZAZ(packet_, length_);
      multi_record_ = false;
    }
  } else {
    index_ = 0;
  }
}

QByteArray StreamParser::OutsidePackets(const QByteArray& chunk) const {
  if (record_parser_) return chunk;
  // The framing of ProcessByte, on copies of its state.
  int index = index_;
  int length = length_;
  quint8 newest = newest_;
  quint8 previous = previous_;
  quint8 oldest = oldest_;
  bool channel = multi_channel_;
  bool record = multi_record_;
  quint8 at617 = packet_[617];
  quint8 at618 = packet_[618];
  QByteArray text;
  for (const char c : chunk) {
    const quint8 byte = static_cast<quint8>(c);
    if (channel) {
      if (length == kLength48 && index == 620) {
        length = at617 == 0xFF && at618 == 0xFE ? kLength48Flagged : kLength48;
      }
      ++index;
      if (index == 617) at617 = byte;
      if (index == 618) at618 = byte;
      if (index >= length) {
        index = 0;
        channel = false;
      }
      continue;
    }
    if (record) {
      if (index <= length) {
        if (++index >= length) record = false;
      } else {
        index = 0;
      }
      continue;
    }
    oldest = previous;
    previous = newest;
    newest = byte;
    text += c;
    if (oldest != 0xFE || previous != 0xFF) continue;
    switch (newest) {
      case 0x13:
        record = true;
        length = kLengthMultiRecord;
        break;
      case 0x05:
        channel = true;
        length = chunk.size() == kLength48Short ? kLength48Short : kLength48;
        break;
      case 0x07:
        channel = true;
        length = kLength32;
        break;
      default:
        continue;
    }
    index = 3;
    at617 = at618 = 0;
    // The header is packet bytes too; those of it that came in an earlier chunk are not
    // in this text.
    text.chop(qMin<qsizetype>(3, text.size()));
  }
  return text;
}

}  // namespace kym
