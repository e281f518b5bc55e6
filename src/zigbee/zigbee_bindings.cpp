/*
 * Keeps one radio address per monitor slot and lets an address sit in at most one slot. Holder
 * finds the slot that owns an address. ReassignQuestion and Take split an assignment so a caller
 * can ask first and take later, and Assign joins the two around an awaited yes/no prompt. Any
 * change Take makes sets the dirty flag. Encode and Decode turn the slots into "name=address"
 * pairs joined by ';', and Save and Load move that text through one settings key and clear the
 * flag.
 */
#include "zigbee/zigbee_bindings.h"

namespace kym::zigbee {

namespace {
constexpr char kBindingsKey[] = "ZigBeeBindings";
}

int ZigBeeBindings::Holder(const QString& address) const {
  // Unassigned slots hold empty strings, so without this an empty address would match the first
  // free slot and Take would clear it as a "holder".
  if (address.isEmpty()) return -1;
  // indexOf gives the first match. Take and Decode keep each address in one slot, so there is no
  // second match to miss.
  return int(addresses_.indexOf(address));
}

QString ZigBeeBindings::ReassignQuestion(int index, const QString& address) const {
  const int holder = Holder(address);
  // No question when nobody holds the address, or when this slot already holds it.
  if (holder < 0 || holder == index) return {};
  return QStringLiteral("A ZigBee address has already been assigned to \"") + MonitorName(holder) +
         QStringLiteral("\". Would you like to re-assing ZigBee address ") + address +
         QStringLiteral(" to this device?");
}

void ZigBeeBindings::Take(int index, const QString& address) {
  // addresses_ always has kMonitors entries, so an out-of-range index is dropped here rather than
  // indexed.
  if (index < 0 || index >= kMonitors) return;
  const int holder = Holder(address);
  // The other holder is cleared first, so the address ends up in exactly this slot.
  if (holder >= 0 && holder != index) {
    addresses_[holder].clear();
    dirty_ = true;
  }
  // Re-taking the address a slot already holds leaves the flag as it was.
  if (addresses_[index] != address) dirty_ = true;
  addresses_[index] = address;
}

QCoro::Task<bool> ZigBeeBindings::Assign(int index, QString address, Prompter& prompter) {
  if (index < 0 || index >= kMonitors) co_return false;
  const QString question = ReassignQuestion(index, address);
  if (!question.isEmpty()) {
    // A No returns before Take, so both slots keep their addresses. After a Yes, Take looks up the
    // holder again, so a change made during the wait is respected.
    if (const bool yes = co_await prompter.AskYesNo(question); !yes) co_return false;
  }
  Take(index, address);
  co_return true;
}

QString ZigBeeBindings::Encode(const QList<QString>& addresses) {
  QStringList parts;
  for (int i = 0; i < addresses.size(); ++i) {
    // Empty slots are left out, and the slot is carried by its name: slots {"", "A"} encode as
    // "Device 2=A".
    if (!addresses[i].isEmpty()) parts << MonitorName(i) + QLatin1Char('=') + addresses[i];
  }
  return parts.join(QLatin1Char(';'));
}

QList<QString> ZigBeeBindings::Decode(const QString& text) {
  // Starts with kMonitors empty entries, so any slot the text does not name stays unassigned.
  QList<QString> addresses(kMonitors);
  for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const qsizetype eq = part.indexOf(QLatin1Char('='));
    // eq <= 0 skips parts with no '=' and parts with nothing before it.
    if (eq <= 0) continue;
    const QString name = part.left(eq).trimmed();
    const QString address = part.mid(eq + 1).trimmed();
    for (int i = 0; i < kMonitors; ++i) {
      // One address, one monitor: a hand-edited store that repeats one keeps the first.
      if (name == MonitorName(i) && !address.isEmpty() && !addresses.contains(address)) {
        addresses[i] = address;
      }
    }
  }
  return addresses;
}

void ZigBeeBindings::Save(SettingsStore& settings) {
  settings.Set(QString::fromLatin1(kBindingsKey), Encode(addresses_));
  // Memory and store now agree.
  dirty_ = false;
}

void ZigBeeBindings::Load(const SettingsStore& settings) {
  addresses_ = Decode(settings.Get(QString::fromLatin1(kBindingsKey)));
  dirty_ = false;
}

QString BindingProcedureText() {
  return QStringLiteral(
      "PROCEDURE\n\n"
      "1. Wait for the \"Search\" to complete. (see box on the left of this window)\n\n"
      "2. Assign each ZigBee address to a Device.");
}

}  // namespace kym::zigbee
