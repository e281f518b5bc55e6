#pragma once

#include <array>

#include "realtime/realtime_values.h"
#include "realtime/stream_parser.h"

namespace kym {

// Turns a complete packet into values: the 48- and 32-channel families (DisplayKYMData)
// and the multi-record family (DisplayDataZAZ). Watts are the growth of a channel's
// watt-second counter over the growth of the monitor's seconds counter since the
// previous packet, so the decoder keeps the previous counters.
class PacketDecoder {
 public:
  // A channel beyond this many watts either way means a garbled packet.
  static constexpr qint64 kWattLimit = 38000;

  enum class Outcome {
    kAccepted,          // shown; its CSV line is due
    kBadChecksum,       // counted as rejected
    kOutOfRange,        // a channel beyond the watt limit: not shown, not logged
    kRepeated,          // multi-record packet with an unchanged seconds counter: rejected
    kMultiRecordShown,  // multi-record packet shown; this family writes no CSV line
  };

  class Hooks {
   public:
    virtual ~Hooks() = default;
    // The monitor gets FC for every 48- and 32-channel packet, before any check.
    virtual void SendAcknowledge() = 0;
    virtual void Beep() = 0;
  };

  PacketDecoder(RealtimeValues& values, Hooks& hooks) : values_(values), hooks_(hooks) {}

  Outcome DisplayKYMData(const StreamParser::Packet& packet, int length);
  Outcome DisplayDataZAZ(const StreamParser::Packet& packet, int length);

 private:
  void Reject();
  void FillRow(int channel, bool with_power_columns);
  void FillTwoChannelSum();

  RealtimeValues& values_;
  Hooks& hooks_;

  std::array<quint64, RealtimeValues::kChannels> previous_absolute_{};
  std::array<quint64, RealtimeValues::kChannels> previous_polarized_{};
  quint32 previous_seconds_ = 0;

  // The multi-record family keeps its own per-slot history.
  static constexpr int kSlots = 32;
  std::array<quint64, kSlots> slot_absolute_{};
  std::array<quint64, kSlots> slot_polarized_{};
  std::array<quint32, kSlots> slot_seconds_{};
};

}  // namespace kym
