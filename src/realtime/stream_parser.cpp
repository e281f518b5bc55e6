#include "realtime/stream_parser.h"

namespace kym {

template <typename Flagged>
StreamParser::Step StreamParser::Advance(Framing& f, quint8 byte, qsizetype chunk_length,
                                         Flagged flagged) {
  if (f.multi_channel) {
    // The flagged and short variants carry FF FE at bytes 617-618 where the checked one
    // has counter data; decide just before byte 621 arrives.
    if (f.length == kLength48 && f.index == 620) {
      f.length = flagged() ? kLength48Flagged : kLength48;
    }
    if (++f.index < f.length) return Step::kStored;
    f.multi_channel = false;
    return Step::kChannelDone;
  }
  if (!f.multi_record) {
    f.oldest = f.previous;
    f.previous = f.newest;
    f.newest = byte;
    if (f.oldest != 0xFE || f.previous != 0xFF) return Step::kOutside;
    switch (byte) {
      case 0x13:
        f.multi_record = true;
        f.length = kLengthMultiRecord;
        break;
      case 0x05:
        f.multi_channel = true;
        f.length = chunk_length == kLength48Short ? kLength48Short : kLength48;
        break;
      case 0x07:
        f.multi_channel = true;
        f.length = kLength32;
        break;
      default:
        return Step::kOutside;
    }
    f.index = 3;
    return Step::kHeader;
  }
  if (f.index <= f.length) {
    if (++f.index < f.length) return Step::kStored;
    f.multi_record = false;
    return Step::kRecordDone;
  }
  f.index = 0;
  return Step::kDropped;
}

void StreamParser::ProcessByte(quint8 byte) {
  if (record_parser_) {
    record_parser_(byte);
    return;
  }
  const Step step = Advance(framing_, byte, last_chunk_length_, [this] {
    return packet_[617] == 0xFF && packet_[618] == 0xFE;
  });
  switch (step) {
    case Step::kStored:
      packet_[framing_.index] = byte;
      break;
    case Step::kChannelDone:
      packet_[framing_.index] = byte;
      decoders_.DisplayKYMData(packet_, framing_.length);
      framing_.index = 0;
      break;
    case Step::kRecordDone:
      packet_[framing_.index] = byte;
      decoders_.DisplayDataZAZ(packet_, framing_.length);
      break;
    default:
      break;
  }
}

QByteArray StreamParser::OutsidePackets(const QByteArray& chunk) const {
  if (record_parser_) return chunk;
  // The parser's own framing on a copy of its state; bytes 617-618 kept aside instead of
  // stored.
  Framing f = framing_;
  quint8 at617 = packet_[617];
  quint8 at618 = packet_[618];
  auto flagged = [&] { return at617 == 0xFF && at618 == 0xFE; };
  QByteArray text;
  for (const char c : chunk) {
    const auto byte = static_cast<quint8>(c);
    switch (Advance(f, byte, chunk.size(), flagged)) {
      case Step::kOutside:
        text += c;
        break;
      case Step::kHeader:
        // The header is packet bytes too; those of it that came in an earlier chunk are
        // not in this text.
        text += c;
        text.chop(qMin<qsizetype>(3, text.size()));
        break;
      case Step::kStored:
        if (f.index == 617) at617 = byte;
        if (f.index == 618) at618 = byte;
        break;
      default:
        break;
    }
  }
  return text;
}

}  // namespace kym
