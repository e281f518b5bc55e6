#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <functional>

namespace kym {

// Cuts the received real-time byte stream into packets by header and length and hands
// each complete packet to its decoder. One byte at a time, no allocation: this runs for
// every byte the monitor sends.
//
// The packet is addressed by its 1-based byte number: slot k holds packet byte k. The
// three header bytes are never stored, so slots 1..3 read as 0 and slot 4 holds the first
// byte after the header.
class StreamParser {
 public:
  static constexpr int kSlots = 670;
  static constexpr int kLength48 = 625;
  static constexpr int kLength48Flagged = 621;
  static constexpr int kLength48Short = 619;
  static constexpr int kLength32 = 429;
  static constexpr int kLengthMultiRecord = 325;
  using Packet = std::array<quint8, kSlots>;

  class Decoders {
   public:
    virtual ~Decoders() = default;
    // 48- and 32-channel families; the length tells them apart.
    virtual void DisplayKYMData(const Packet& packet, int length) = 0;
    virtual void DisplayDataZAZ(const Packet& packet, int length) = 0;
  };

  explicit StreamParser(Decoders& decoders) : decoders_(decoders) {}

  void ProcessByte(quint8 byte);

  // The receive handler's last chunk length: a 48-channel header in a chunk of exactly 619
  // bytes announces the short variant.
  void SetLastChunkLength(qsizetype length) { last_chunk_length_ = length; }
  // Logger mode: every byte goes to the logger's record parser instead (empty = off).
  void SetLoggerMode(std::function<void(quint8)> record_parser) {
    record_parser_ = std::move(record_parser);
  }
  bool loggerMode() const { return static_cast<bool>(record_parser_); }

  int packetIndex() const { return framing_.index; }
  int packetLength() const { return framing_.length; }
  bool collectingMultiChannel() const { return framing_.multi_channel; }
  bool collectingMultiRecord() const { return framing_.multi_record; }
  const Packet& packet() const { return packet_; }

  // The bytes of `chunk` that would not be packet bytes (headers included) if the chunk
  // were fed now: what the monitor said between packets. Reads the chunk from the present
  // state without changing it or calling a decoder. In logger mode, the whole chunk.
  QByteArray OutsidePackets(const QByteArray& chunk) const;

 private:
  // Where the stream stands: collecting a packet (which kind, how far), or watching the
  // bytes between packets for the next header.
  struct Framing {
    int index = 0;
    int length = 0;
    quint8 newest = 0;
    quint8 previous = 0;
    quint8 oldest = 0;
    bool multi_channel = false;
    bool multi_record = false;
  };
  enum class Step { kOutside, kHeader, kStored, kChannelDone, kRecordDone, kDropped };
  // Moves `f` on by one byte; kStored and the two kinds of done: the byte is packet byte
  // f.index. `flagged()` says whether bytes 617-618 read FF FE; it is asked just before
  // byte 621 of a 48-channel packet. Both the parser and OutsidePackets frame with this.
  template <typename Flagged>
  static Step Advance(Framing& f, quint8 byte, qsizetype chunk_length, Flagged flagged);

  Decoders& decoders_;
  Packet packet_{};
  Framing framing_;
  qsizetype last_chunk_length_ = 0;
  std::function<void(quint8)> record_parser_;
};

}  // namespace kym
