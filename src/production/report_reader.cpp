/*
 * Reads a connected unit's report values in three stages on one link: a settings-page press for
 * the CT and PT values, three memory-cell reads for the serial number and prefix, and a raw
 * "^^^RQSVR1" request for the firmware version. The reads' messages are caught by KeptMessages and
 * folded into the `unread` line of the value they concern. A wait-hub shutdown during any stage
 * returns what was filled so far, with no lines for the values not reached.
 */
#include "production/report_reader.h"

#include "core/forwarding_prompter.h"
#include "production/label.h"
#include "protocol/memory_cells.h"
#include "protocol/settings_page_controller.h"

namespace kym::production {
namespace {

constexpr char kSettingsValues[] = "CT type and range (CH1, CH2), PT type and range";
constexpr char kSerialNumber[] = "Serial number";
constexpr char kCommandByte[] = "Command byte";
constexpr char kFirmwareVersion[] = "Firmware version";
constexpr char kBusy[] = "the link is busy with another exchange";

// Keeps the messages the reads would each show in a box of their own, so that the reading
// names them once, with the value they cost. Questions still go to the person.
class KeptMessages final : public ForwardingPrompter {
 public:
  explicit KeptMessages(Prompter& outer) : ForwardingPrompter(outer) {}

  // What was said since the last Take, in one line; `fallback` when nothing was.
  QString Take(const QString& fallback) {
    const QString said = kept_.join(QStringLiteral("; "));
    kept_.clear();
    return said.isEmpty() ? fallback : said;
  }

  // Only messages are kept; questions still pass to the outer prompter. Each text is collapsed to
  // single spacing so several fit on one line.
  QCoro::Task<> Message(QString text) override {
    kept_ << text.simplified();
    co_return;
  }

 private:
  QStringList kept_;
};

// Builds "<value name>: <reason>", the form of every `unread` line.
QString Line(const char* value, const QString& why) {
  return QString::fromLatin1(value) + QStringLiteral(": ") + why;
}

// Why a memory cell gave no value, as the frames were sent.
QString CellError(protocol::MemoryCells::ReadError error) {
  using E = protocol::MemoryCells::ReadError;
  if (error == E::kNoResponse) return QStringLiteral("no acknowledgement (No response)");
  if (error == E::kNoData) return QStringLiteral("no data byte in the answer");
  // kBusy also lands here, but the caller handles a busy read before asking for this text.
  return QStringLiteral("no answer (Time Out Error)");
}

}  // namespace

QCoro::Task<ReportReading> ReadReport(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
                                      quint8 command_byte, ReadProgress progress) {
  ReportReading reading;
  ReportValues& values = reading.values;
  auto step = [&progress](const char* text) {
    if (progress) progress(QString::fromLatin1(text));
  };
  // Without a connection nothing is tried: all four values get the same reason, in report order.
  if (!link.IsPortConnected()) {
    const QString why = QStringLiteral("the unit is not connected");
    for (const char* value : {kSerialNumber, kSettingsValues, kCommandByte, kFirmwareVersion}) {
      reading.unread << Line(value, why);
    }
    co_return reading;
  }
  KeptMessages kept(prompter);
  WaitHub& hub = link.hub();

  step("Reading the settings record (CT and PT values)");
  protocol::SettingsPageController page(link, kept, settings);
  constexpr int kReadSettingsButton = 36;
  // Read before the press, so a missing record is blamed on a busy link only if another exchange
  // already held it when the read began.
  const bool was_busy = link.exchangeBusy();
  co_await page.PressIndex(kReadSettingsButton);
  if (hub.IsShutDown()) co_return reading;
  if (page.readBack()) {
    TakeSettings(values, *page.readBack());
  } else {
    const QString why =
        was_busy ? QString::fromLatin1(kBusy) : QStringLiteral("no settings record");
    // Messages the press produced replace the generic reason, which is used only when nothing was
    // said.
    reading.unread << Line(kSettingsValues, kept.Take(why));
  }

  step("Reading the serial number (memory cells 21 to 23)");
  protocol::MemoryCells cells(page.sender(), kept, settings);
  cells.SetCommandByteOverride(command_byte);
  std::optional<quint8> bytes[3];
  int failed_cell = 0;
  // Stops at the first cell without a value; `failed_cell` keeps that cell's address (21 to 23,
  // never 0), so it also serves as the stop flag.
  for (int i = 0; i < 3 && !failed_cell; ++i) {
    const quint8 address = quint8(21 + i);
    const std::optional<quint8> byte = co_await cells.ReadEEprom(address);
    if (hub.IsShutDown()) co_return reading;
    bytes[i] = byte;
    if (!byte) failed_cell = address;
  }
  if (failed_cell) {
    // The failed read's messages are dropped: the lines below are built from lastReadError
    // instead.
    kept.Take({});
    // Upper-case hex with no prefix: a command byte of 0x5A shows as "5A".
    const QString byte_text = QString::number(command_byte, 16).toUpper();
    // A busy link leaves both the serial number and the command byte unproven for the same reason.
    if (cells.lastReadError() == protocol::MemoryCells::ReadError::kBusy) {
      reading.unread << Line(kSerialNumber, QString::fromLatin1(kBusy));
      reading.unread << Line(kCommandByte, QString::fromLatin1(kBusy));
    } else {
      reading.unread << Line(kSerialNumber, QStringLiteral("memory cell %1: ").arg(failed_cell) +
                                                CellError(cells.lastReadError()) +
                                                QStringLiteral(" to frames opened with ") +
                                                byte_text);
      reading.unread << Line(
          kCommandByte, QStringLiteral("the unit did not answer frames opened with ") + byte_text);
    }
  } else {
    // Cell 21 is the low byte: cells 21 = 197 and 22 = 51 give 197 | 51 << 8 = 13253; cell 23 is
    // the prefix.
    values.serial_value = quint16(*bytes[0] | (*bytes[1] << 8));
    values.serial_prefix = *bytes[2];
    // The unit answered frames opened with this byte.
    values.command_byte = command_byte;
  }

  step("Reading the firmware version (^^^RQSVR1)");
  // Without the exchange turn the firmware stays unread and the reading ends, keeping the earlier
  // values.
  auto turn = link.TakeExchangeTurn();
  if (!turn) {
    reading.unread << Line(kFirmwareVersion, QString::fromLatin1(kBusy));
    co_return reading;
  }
  protocol::ExchangeFlags flags(link, false);
  link.ClearReplyBuffer();
  link.SendByte("^^^RQSVR1");
  DeviceLink* l = &link;
  // Waits until a full line has arrived or two seconds pass; `answered` tells which.
  const bool answered =
      co_await hub.Until([l] { return l->replyBuffer().contains('\n'); }, hub.DeadlineSecond(2));
  if (hub.IsShutDown()) co_return reading;
  const QString version = VersionFromReply(link.replyBuffer());
  values.firmware_thousandths = VersionThousandths(version);
  if (!values.firmware_thousandths) {
    QString why = QStringLiteral("no answer to ^^^RQSVR1 within 2 s");
    // A reply that arrived, or partial text that parsed, is quoted so the operator sees what the
    // unit sent; only silence gets the timeout reason.
    if (answered || !version.isEmpty()) {
      why = QStringLiteral("the answer \"") + version + QStringLiteral("\" is not a version");
    }
    reading.unread << Line(kFirmwareVersion, why);
  }
  co_return reading;
}

QStringList UnreadNames(const ReportValues& v) {
  QStringList names;
  // Each value is judged by its fields alone: any zero field counts as not read.
  if (!v.serial_prefix || !v.serial_value) names << QString::fromLatin1(kSerialNumber);
  if (!v.ct1_type || !v.ct1_range || !v.ct2_type || !v.ct2_range || !v.pt_type || !v.pt_range) {
    names << QString::fromLatin1(kSettingsValues);
  }
  if (!v.command_byte) names << QString::fromLatin1(kCommandByte);
  if (!v.firmware_thousandths) names << QString::fromLatin1(kFirmwareVersion);
  return names;
}

QString PrintUnreadQuestion(const QStringList& names) {
  return QStringLiteral("Not read from the unit: ") + names.join(QStringLiteral("; ")) +
         QStringLiteral(".\r\nThe report shows \"(not read)\" for them. Print it anyway?");
}

}  // namespace kym::production
