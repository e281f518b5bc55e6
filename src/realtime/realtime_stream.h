#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "link/device_link.h"
#include "protocol/command_sender.h"
#include "realtime/csv_log.h"
#include "realtime/packet_decoder.h"
#include "realtime/realtime_values.h"
#include "realtime/stream_parser.h"

namespace kym {

// The real-time road from the link to the screen and the CSV file: plugs the stream
// parser into the link, decodes every packet, answers the monitor, keeps the pulse-rate
// lines and the link health, and logs each accepted packet. Long-lived: it belongs to the
// main window's (or kymctl's) lifetime, not to a tab.
class RealtimeStream : public QObject,
                       private StreamParser::Decoders,
                       private PacketDecoder::Hooks {
  Q_OBJECT
 public:
  // What the link has delivered, for the health box beside the grid.
  struct Health {
    qint64 bytes = 0;
    qint64 packets = 0;    // complete packets of every family
    qint64 accepted = 0;   // shown (and, for the channel families, logged)
    qint64 rejected = 0;   // bad checksum, repeated multi-record packet
    qint64 abandoned = 0;  // a channel beyond the watt limit
  };

  RealtimeStream(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
                 QObject* parent = nullptr);
  ~RealtimeStream() override;

  // The link's byte sink on the real-time road.
  void ProcessByte(quint8 byte);

  // Logger download: bytes go to its record parser instead of the packet parser, and the
  // terminal box is not fed. An empty function ends the logger mode.
  void SetLoggerMode(std::function<void(quint8)> record_parser);

  // --- buttons ------------------------------------------------------------------------
  // "Start Real-time", "Stop Real-Time", "Send One Packet" (caret frames). False when
  // another exchange holds the link.
  QCoro::Task<bool> StartRealtimeCaret();
  QCoro::Task<bool> StopRealtimeCaret();
  QCoro::Task<bool> SendOnePacket();
  // Command-byte start and stop; callers that hold the exchange turn (the calibration run)
  // use these directly.
  QCoro::Task<> StartRealtime();
  QCoro::Task<> StopRealtime();

  // "File" -> "New CSV File".
  QCoro::Task<> NewCsvFile();
  // Off: packets are still decoded, shown and acknowledged, but no CSV line is written.
  void SetLogging(bool on) { logging_ = on; }
  // Creates `path` as "New CSV File" does, without the dialog; empty text on success.
  QString CreateCsvFile(const QString& path, bool remember,
                        CsvLog::Existing existing = CsvLog::Existing::kReplace);

  // --- what the tab shows -------------------------------------------------------------
  RealtimeValues& values() { return values_; }
  CsvLog& csv() { return csv_; }
  StreamParser& parser() { return parser_; }
  const Health& health() const { return health_; }
  TextModel& pulseLines() { return pulse_lines_; }
  StatusModel& pulseAverage() { return pulse_average_; }
  double FlowFactor() const;
  void SetFlowFactor(double factor);
  // The flow factor as the person typed it (and as it is kept in the settings).
  QString FlowFactorText() const { return flow_factor_text_; }
  // False, and nothing changes, when `text` is not a finite number.
  bool SetFlowFactorText(const QString& text);
  // Where "New CSV File" opens its dialog: the folder of the last CSV file when it still
  // exists, else the user's documents folder.
  QString CsvDialogFolder() const;

 signals:
  // One per complete packet, after it was shown (and logged).
  void PacketAccepted(int length);
  void PacketRejected(int length, const QString& why);
  void CsvPathChanged(const QString& path);

 private:
  void DisplayKYMData(const StreamParser::Packet& packet, int length) override;
  void DisplayDataZAZ(const StreamParser::Packet& packet, int length) override;
  void SendAcknowledge() override;
  void Beep() override { prompter_.Beep(); }
  void PulseRate(const QDateTime& now);
  QCoro::Task<bool> RunCaret(std::string_view command);
  QCoro::Task<> CommandByteRequest(std::string_view command);
  void LinkChanged(bool connected);
  // Real-time was on when the link dropped: the start it was begun with goes again.
  QCoro::Task<> ResumeRealtime();

  DeviceLink& link_;
  Prompter& prompter_;
  SettingsStore& settings_;
  // The start/stop frames come from the command catalogue.
  protocol::CommandSender sender_;
  RealtimeValues values_;
  PacketDecoder decoder_;
  StreamParser parser_;
  CsvLog csv_;
  Health health_;
  TextModel pulse_lines_;
  StatusModel pulse_average_;
  // Pulse counter 2's rate lines.
  quint32 pulse_previous_ = 0;
  quint32 pulse_first_ = 0;
  quint32 pulse_first_seconds_ = 0;
  bool pulse_first_kept_ = false;
  double flow_factor_ = 1.0;
  QString flow_factor_text_ = QStringLiteral("1");
  bool logging_ = true;
  // How real-time was last started and not stopped since, and whether it is to be started
  // again once the link is back.
  enum class Started { kNo, kCaret, kCommandByte };
  Started started_ = Started::kNo;
  bool resume_ = false;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym
