/*
 * Holds the page's multi-step exchanges. ReadSettings sends "RQS ALL", drops the first reply line
 * and decodes the next into read_back_ and the settings window. SetTime writes the hub clock's
 * time, and ReadChunk copies the chunk size into its box. Preset drives a fixed series of button
 * rows with pauses between them, setting boxes and choices just before the rows that read them;
 * only a shutdown seen by Pause, or a missing host, stops it early.
 */
#include "protocol/settings_page_controller.h"
#include "protocol/settings_page_parts.h"

// The settings page's longer procedures: reading the settings back, setting the time,
// reading the chunk settings and the preset.
namespace kym::protocol {

using namespace settings_page;

QCoro::Task<bool> SettingsPageController::ReadSettings() {
  const auto op = scope_.Enter();
  ExchangeFlags flags(link_, false);
  saved_reply_.clear();
  WaitHub& hub = link_.hub();
  DeviceLink* link = &link_;
  const bool sent = co_await sender_.Run("RQS ALL");
  if (!sent) co_return false;
  co_await hub.Yield();
  const std::function<bool()> has_line_end = [link] {
    return link->replyBuffer().contains("\r\n");
  };
  // Each wait lasts up to five seconds for a CR LF.
  const bool first = co_await link_.Until(has_line_end, hub.DeadlineSecond(5));
  if (!first) {
    if (!hub.IsShutDown()) co_await prompter_.Message(sender_.NoAnswerText(kTimeOut));
    co_return false;
  }
  QByteArray& buffer = link_.replyBuffer();
  // Drops the first line with its CR LF, so the second wait needs a new CR LF in what remains.
  buffer.remove(0, buffer.indexOf("\r\n") + 2);
  const bool second = co_await link_.Until(has_line_end, hub.DeadlineSecond(5));
  if (!second) {
    if (!hub.IsShutDown()) co_await prompter_.Message(sender_.NoAnswerText(kTimeOut));
    co_return false;
  }
  // saved_reply_ keeps everything received, including any text after the record's line.
  saved_reply_ = link_.replyBuffer();
  // Only the record's own line is decoded: whatever came after its CR LF is no field.
  read_back_ = SettingsRecord::Decode(saved_reply_.left(saved_reply_.indexOf("\r\n")));
  settings_window_.Clear();
  settings_window_.Set(read_back_->DisplayText());
  co_return true;
}

QCoro::Task<bool> SettingsPageController::SetTime() {
  const auto op = scope_.Enter();
  // Two digits per part, comma-separated. The same text goes into the date box and out as the
  // value of "SYS DTM".
  const QString now = link_.hub().clock().Now().toString(QStringLiteral("yy,MM,dd,HH,mm,ss"));
  SetBox(Box::kDateTime, now);
  Arguments args;
  args.value = now.toLatin1();
  const bool ok = co_await sender_.Run("SYS DTM", args);
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::ReadChunk() {
  const auto op = scope_.Enter();
  const std::optional<QByteArray> size = co_await sender_.ReadChunkSize();
  if (!size) co_return false;
  // An empty reply still counts as success but leaves the box as it was.
  if (!size->isEmpty()) SetBox(Box::kChunkSize, QString::fromLatin1(*size));
  co_return true;
}

QCoro::Task<bool> SettingsPageController::Preset(QString interval) {
  const auto op = scope_.Enter();
  const QString host = settings_.Get(u"WebServiceHost").trimmed();
  if (host.isEmpty()) {
    co_await prompter_.Message(
        QStringLiteral("No web service host is set: the preset needs the setting "
                       "\"WebServiceHost\". Nothing was sent."));
    co_return false;
  }
  struct UrlStep {
    QString text;
    int index;
  };
  // Run's result is ignored; only Pause's shutdown report stops the preset, so a refused row does
  // not stop it.
  auto press = [this](int index, int pause) -> QCoro::Task<bool> {
    co_await Run(ButtonByIndex(index));
    const bool go_on = co_await Pause(pause);
    co_return go_on;
  };
  for (const int index : {23, 30, 31, 34, 35, 9}) {
    const bool go_on = co_await press(index, 200);
    if (!go_on) co_return false;
  }
  link_.SendByte(QByteArray());  // the handler's empty final piece
  const bool go_on_1 = co_await Pause(200);
  if (!go_on_1) co_return false;
  const UrlStep url_steps[] = {{kWebServiceUrl, 15},
                               {host, 14},
                               {QStringLiteral("NODE"), 26},
                               {QStringLiteral("KEYorTOKEN"), 16}};
  for (const UrlStep& step : url_steps) {
    SetBox(Box::kUrlText, step.text);
    // RunReadWrite and RunKey put READ back after each write, so WRITE must be chosen again before
    // every step.
    SetReadSelected(false);
    const bool go_on = co_await press(step.index, 1500);
    if (!go_on) co_return false;
  }
  SetPacketFormat(0);
  const bool go_on_2 = co_await press(13, 800);
  if (!go_on_2) co_return false;
  // The interval box must be set before row 20, which reads it.
  SetBox(Box::kPacketInterval, interval);
  const bool go_on_3 = co_await press(20, 200);
  if (!go_on_3) co_return false;
  for (const char16_t* caption : {u"Set Time", u"BFF 2045", u"PKI 200"}) {
    // These rows are found by their captions rather than by index.
    co_await Run(ButtonByCaption(caption));
    const bool go_on = co_await Pause(200);
    if (!go_on) co_return false;
  }
  co_await sender_.Run("SYS PKS600");
  const bool go_on_5 = co_await Pause(200);
  if (!go_on_5) co_return false;
  const bool go_on_6 = co_await press(18, 200);
  if (!go_on_6) co_return false;
  co_await prompter_.Message(
      QStringLiteral("Select hardware options and click the \"Set\" button."));
  co_return true;
}

}  // namespace kym::protocol
