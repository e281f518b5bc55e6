#include "production/report_reader.h"

#include "production/label.h"
#include "protocol/memory_cells.h"
#include "protocol/settings_page_controller.h"

namespace kym::production {

QCoro::Task<ReportValues> ReadReportValues(DeviceLink& link, Prompter& prompter,
                                           SettingsStore& settings, quint8 command_byte) {
  ReportValues values;
  protocol::SettingsPageController page(link, prompter, settings);
  constexpr int kReadSettingsButton = 36;
  co_await page.PressIndex(kReadSettingsButton);
  if (page.readBack()) TakeSettings(values, *page.readBack());

  protocol::MemoryCells cells(page.sender(), prompter, settings);
  cells.SetCommandByteOverride(command_byte);
  const std::optional<quint8> low = co_await cells.ReadEEprom(21);
  std::optional<quint8> high, prefix;
  if (low) high = co_await cells.ReadEEprom(22);
  if (high) prefix = co_await cells.ReadEEprom(23);
  if (low && high && prefix) {
    values.serial_value = quint16(*low | (*high << 8));
    values.serial_prefix = *prefix;
    // The unit answered frames opened with this byte.
    values.command_byte = command_byte;
  }

  auto turn = link.TakeExchangeTurn();
  if (turn) {
    protocol::ExchangeFlags flags(link, false);
    link.ClearReplyBuffer();
    link.SendByte("^^^RQSVR1");
    DeviceLink* l = &link;
    co_await link.hub().Until([l] { return l->replyBuffer().contains('\n'); },
                              link.hub().DeadlineSecond(2));
    values.firmware_thousandths = VersionThousandths(VersionFromReply(link.replyBuffer()));
  }
  co_return values;
}

}  // namespace kym::production
