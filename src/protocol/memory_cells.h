#pragma once

#include "core/waits.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "protocol/command_sender.h"

namespace kym::protocol {

// Cells of the LMD-7720's 256-byte memory the tool knows by meaning.
constexpr int kListCellBase = 16;  // the cell editor writes 16 + list index
constexpr int kZigbeeCell = 24;    // 1: serial port 2 and ZigBee off; anything else: on

// A typed cell address or data value: decimal digits only, 0..255. Anything that does not
// fit one byte is refused, never wrapped.
std::optional<quint8> ParseCellByte(const QString& text);

// What the ZigBee status read adds to its list for a cell-24 value.
QStringList ZigbeeStatusLines(quint8 value);
// What follows the main window's base title after the ZigBee cell was written.
QString ZigbeeTitleSuffix(quint8 value);

// The older monitor's memory cells, its ZigBee cell and its command byte, through the
// command-byte frame. Every operation holds the link's exchange turn and sets both
// exchange flags for as long as it runs.
class MemoryCells : public QObject {
  Q_OBJECT
 public:
  enum class ReadError { kNone, kTimeOut, kNoResponse, kNoData, kBusy, kLinkLost };

  MemoryCells(CommandSender& sender, Prompter& prompter, SettingsStore& settings,
              QObject* parent = nullptr);

  // The byte that opens the frames here: the one set for this run (kymctl's --cmd-byte),
  // else the stored "CMDbyte".
  quint8 CommandByte() const;
  void SetCommandByteOverride(std::optional<quint8> byte) { override_ = byte; }

  // The memory editor's read: 4 s per piece. The data box shows the value or "err".
  QCoro::Task<std::optional<quint8>> ReadEEprom(quint8 address);
  ReadError lastReadError() const { return last_error_; }
  // The shared read (ZigBee status): 6 s (22 s on a slow link) for the command byte with
  // one retry, 2 s per later piece, closing "FIN". Nothing on a time-out.
  QCoro::Task<std::optional<quint8>> ReadMemByte(quint8 address);
  // The write: acknowledged pieces, no data awaited. False when the unit never answered
  // its command byte (a silent stop, as the tool always did), the link was busy, or it
  // went down on the way (the link's lostText() says why).
  QCoro::Task<bool> WriteMemByte(quint8 address, quint8 data, bool already_in_cal = false);

  // The memory editor's buttons, with their checks on the typed texts.
  QCoro::Task<std::optional<quint8>> ReadButton(QString address_text);
  QCoro::Task<bool> WriteButton(QString address_text, QString data_text);
  // The list-indexed cell editor: cell 16 + index, written blind.
  QCoro::Task<bool> WriteListCell(int index, QString value_text);

  // ZigBee cell: 0 enables, 1 disables (blind). The menu form.
  QCoro::Task<bool> EnableZigbee(quint8 value);
  // The ZigBee menu's disable: the question, then cell 24 := 1 as EnableZigbee writes it.
  QCoro::Task<bool> DisableZigbeeFromMenu();
  // The settings panel's disable, after its question; and its matching enable.
  QCoro::Task<bool> DisableZigbeeAsked();
  QCoro::Task<bool> EnableZigbeeFromPanel();
  // Reads cell 24 and fills the status list (cleared first).
  QCoro::Task<bool> ReadCOM2status();

  // Set Command Byte window.
  QCoro::Task<quint8> DiscoverCommandByte();
  // "Save" (KCA) or "Save Special" (KCB): after the firmware question, blind, opened with
  // `current` (the byte the unit answers now).
  QCoro::Task<bool> SaveCommandByte(quint8 current, quint8 new_byte, bool special);

  TextModel& dataBox() { return data_box_; }
  TextModel& statusList() { return status_list_; }
  TextModel& discoveryProgress() { return discovery_progress_; }
  QString title() const { return title_; }

 signals:
  void HourglassChanged(bool on);
  // The main window's title after a ZigBee write.
  void TitleChanged(const QString& title);

 private:
  QCoro::Task<bool> EditorPiece(QByteArray piece);
  QCoro::Task<bool> WriteCellBlind(quint8 address, quint8 value, int first_pause, int pause);
  QCoro::Task<bool> Fail(ReadError error, QString message);
  void Send(const QByteArray& bytes) { sender_.link().SendByte(bytes); }
  QByteArray Byte(quint8 b) const { return QByteArray(1, static_cast<char>(b)); }

  CommandSender& sender_;
  Prompter& prompter_;
  SettingsStore& settings_;
  std::optional<quint8> override_;
  ReadError last_error_ = ReadError::kNone;
  TextModel data_box_;
  TextModel status_list_;
  TextModel discovery_progress_;
  QString title_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{sender_.hub()};
};

}  // namespace kym::protocol
