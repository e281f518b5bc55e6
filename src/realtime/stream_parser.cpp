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

}  // namespace kym
