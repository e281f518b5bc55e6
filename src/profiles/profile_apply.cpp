/*
 * Turns the differences between a unit's settings profile and a stored one into settings-page
 * button presses, runs them, and checks the result by reading the settings back. PlanApply makes a
 * step, with its button and channel, from each writable difference, and sets aside identity fields
 * and values no button writes; PlanLines renders that plan as text. RunApply presses the steps in
 * table order through a SettingsPageController, then uses ReadUnitProfile to compare what the unit
 * holds with what each pressed step asked for.
 */
#include "profiles/profile_apply.h"

#include <algorithm>

#include "protocol/command_sender.h"

namespace kym::profiles {
namespace {

using protocol::Box;
using protocol::ButtonRow;
using protocol::SettingsRecord;
using protocol::SettingsValueName;
using protocol::Value;

// Position of the button in the settings-page table: the order presses go in.
qsizetype TablePosition(const ButtonRow* row) {
  const auto buttons = protocol::SettingsButtons();
  // A pointer difference, so `row` must point into the SettingsButtons() table.
  return row - buttons.data();
}

// CT type, CT range and channel buttons act on one channel, which RunApply selects before the
// press.
bool UsesChannel(const ButtonRow* row) {
  return row->value == Value::kCtTypeAsTyped || row->value == Value::kCtRange ||
         row->value == Value::kChannel;
}

QString Caption(const ButtonRow* row) {
  return QString::fromLatin1(row->caption.data(), qsizetype(row->caption.size()));
}

// One line of the unit's answer to a request, or empty when none came within 2 s.
QCoro::Task<QString> AskLine(protocol::SettingsPageController& page, std::string_view id) {
  DeviceLink& link = page.link();
  auto turn = link.TakeExchangeTurn();
  // A busy link, a failed send and silence all give the same empty result.
  if (!turn) co_return QString();
  protocol::ExchangeFlags flags(link, false);
  link.ClearReplyBuffer();
  const bool sent = co_await page.sender().Run(id);
  if (!sent) co_return QString();
  DeviceLink* l = &link;
  const bool answered = co_await link.Until([l] { return l->replyBuffer().contains('\n'); },
                                            link.hub().DeadlineSecond(2));
  if (!answered) co_return QString();
  const QByteArray& reply = link.replyBuffer();
  // Only the text before the first newline, trimmed; anything after it is ignored.
  co_return QString::fromLatin1(reply.left(reply.indexOf('\n')).trimmed());
}

}  // namespace

ApplyPlan PlanApply(const SettingsProfile& unit, const SettingsProfile& profile,
                    const std::optional<QStringList>& only) {
  ApplyPlan plan;
  for (const FieldDifference& d : Difference(unit, profile)) {
    // With `only` given, keys outside it are skipped entirely, identity keys included.
    if (only && !only->contains(d.key)) continue;
    if (d.identity) {
      plan.identity.append(d);
      continue;
    }
    // The value's record entry names the caption of the button that writes it; the button is then
    // found by that caption.
    const SettingsValueName* name = SettingsRecord::FindValue(d.key);
    const QVariant from = unit.fields.value(d.key);
    const QVariant to = profile.fields.value(d.key);
    const ButtonRow* row = nullptr;
    if (name && !name->row->written_by.empty()) {
      const std::string_view caption = name->row->written_by;
      row = protocol::ButtonByCaption(
          QString::fromLatin1(caption.data(), qsizetype(caption.size())));
    }
    if (!row) {
      plan.unwritable.append({d.key, from, to, QStringLiteral("no settings-page button writes it")});
      continue;
    }
    // `name` is non-null here because a found row required it. A channel past the page's list
    // cannot be selected: channel 9 with an 8-entry list is unwritable.
    if (UsesChannel(row) && name->number > protocol::ChannelTexts().size()) {
      plan.unwritable.append(
          {d.key, from, to,
           QStringLiteral("the page's channel list ends at %1").arg(protocol::ChannelTexts().size())});
      continue;
    }
    // Channel 0 marks a step that selects no channel.
    plan.steps.append({d.key, from, to, row, UsesChannel(row) ? name->number : 0});
  }
  // Stable, so differences pressed by the same button keep the order Difference gave them.
  std::stable_sort(plan.steps.begin(), plan.steps.end(),
                   [](const ApplyStep& a, const ApplyStep& b) {
                     return TablePosition(a.button) < TablePosition(b.button);
                   });
  return plan;
}

QStringList PlanLines(const ApplyPlan& plan) {
  QStringList lines;
  for (const ApplyStep& step : plan.steps) {
    QString how = Caption(step.button);
    // Two digits: channel 3 reads "on channel 03".
    if (step.channel > 0) how += QStringLiteral(" on channel %1").arg(step.channel, 2, 10, QLatin1Char('0'));
    lines << QStringLiteral("%1: %2 -> %3  (%4)")
                 .arg(step.key, ValueText(step.from), ValueText(step.to), how);
  }
  for (const Unwritable& u : plan.unwritable) {
    lines << QStringLiteral("%1: %2 -> %3  not writable: %4")
                 .arg(u.key, ValueText(u.from), ValueText(u.to), u.why);
  }
  // Identity differences are listed for information only; PlanApply never makes steps from them.
  if (!plan.identity.isEmpty()) {
    lines << QStringLiteral("identity (never applied):");
    for (const FieldDifference& d : plan.identity) {
      lines << QStringLiteral("  %1: %2 -> %3").arg(d.key, d.a, d.b);
    }
  }
  return lines;
}

QCoro::Task<UnitIdentity> ReadIdentity(protocol::SettingsPageController& page) {
  UnitIdentity identity;
  identity.serial = co_await AskLine(page, "RQS SRN");
  identity.com_version = co_await AskLine(page, "RQS VR1");
  identity.eng_version = co_await AskLine(page, "RQS VR2");
  co_return identity;
}

QCoro::Task<std::optional<SettingsProfile>> ReadUnitProfile(protocol::SettingsPageController& page,
                                                             bool with_identity) {
  // Index 36 is the read-settings button; a failed press or no read-back record gives no profile.
  const bool read = co_await page.PressIndex(36);
  if (!read || !page.readBack()) co_return std::nullopt;
  SettingsProfile profile = SettingsProfile::FromRecord(*page.readBack());
  if (with_identity) {
    const UnitIdentity identity = co_await ReadIdentity(page);
    profile.serial = identity.serial;
    profile.com_version = identity.com_version;
    profile.eng_version = identity.eng_version;
  }
  const QDateTime now = page.link().hub().clock().Now();
  // Converted to its own UTC offset so the ISO text carries that offset, such as "+02:00".
  profile.saved = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
  co_return profile;
}

QCoro::Task<ApplyOutcome> RunApply(protocol::SettingsPageController& page, ApplyPlan plan,
                                   std::function<void(int, const ApplyStep&)> progress) {
  ApplyOutcome outcome;
  QList<ApplyStep> pressed;
  for (int i = 0; i < plan.steps.size(); ++i) {
    const ApplyStep& step = plan.steps[i];
    // Progress gets each step's index before its press; the later -1 with an empty step announces
    // the read-back.
    if (progress) progress(i, step);
    const ButtonRow* row = step.button;
    const int value = step.to.toInt();
    if (step.channel > 0) page.SetChannel(step.channel);
    if (row->value == Value::kPacketFormat) {
      // The value is an index into the page's packet-format list; one past its end skips the step
      // unpressed.
      if (value >= int(protocol::PacketFormatNames().size())) {
        outcome.not_taken << QStringLiteral("%1: the page's packet-format list has no entry %2")
                                 .arg(step.key)
                                 .arg(value);
        continue;
      }
      page.SetPacketFormat(value);
    } else if (row->box != Box::kNone) {
      // Buttons with an entry box get the target value typed in as decimal text first.
      page.SetBox(row->box, QString::number(value));
    }
    const bool ok = co_await page.Press(row);
    if (!ok) {
      outcome.not_taken << QStringLiteral("%1: the \"%2\" button did not write it")
                               .arg(step.key, Caption(row));
      // A lost link or shutdown ends the run; an ordinary failed press only skips this step.
      if (page.link().lost() || page.link().hub().IsShutDown()) {
        // The rest is not pressed; what was is left to the read-back below, which says so.
        for (int j = i + 1; j < plan.steps.size(); ++j) {
          outcome.not_taken << plan.steps[j].key + QStringLiteral(": not written, the link went down");
        }
        break;
      }
      continue;
    }
    pressed.append(step);
  }
  if (progress) progress(-1, {});
  const std::optional<SettingsProfile> after = co_await ReadUnitProfile(page, false);
  if (!after) {
    // Without a read-back every pressed step stays unconfirmed; failed presses already have their
    // lines.
    for (const ApplyStep& step : pressed) {
      outcome.not_taken << step.key + QStringLiteral(": not confirmed, the settings could not be read back");
    }
    co_return outcome;
  }
  outcome.read_back = true;
  for (const ApplyStep& step : pressed) {
    const QString now = ValueText(after->fields.value(step.key));
    // Compared as display text, so both values must render the same to count as applied.
    if (now == ValueText(step.to)) {
      outcome.applied << step.key;
    } else {
      outcome.not_taken << QStringLiteral("%1: the unit holds %2, the profile says %3")
                               .arg(step.key, now, ValueText(step.to));
    }
  }
  co_return outcome;
}

}  // namespace kym::profiles
