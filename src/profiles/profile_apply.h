#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "profiles/settings_profile.h"
#include "protocol/settings_buttons.h"
#include "protocol/settings_page_controller.h"

namespace kym::profiles {

// One press that writes one field of a profile.
struct ApplyStep {
  QString key;
  QVariant from;  // what the unit holds
  QVariant to;    // what the profile says
  const protocol::ButtonRow* button = nullptr;
  int channel = 0;  // for the channel buttons
};

// A field that differs but that no settings-page button writes.
struct Unwritable {
  QString key;
  QVariant from;
  QVariant to;
  QString why;
};

struct ApplyPlan {
  QList<ApplyStep> steps;  // in the order the settings-page table gives the buttons
  QList<Unwritable> unwritable;
  QList<FieldDifference> identity;  // shown, never applied
};

// What it takes to make `unit` hold what `profile` says: one press per differing field
// that a button writes, in the order of the settings-page table (the packet format comes
// before the interval, as the page's own preset does). With `only`, the other fields are
// left out entirely.
ApplyPlan PlanApply(const SettingsProfile& unit, const SettingsProfile& profile,
                    const std::optional<QStringList>& only = std::nullopt);
// "KEY: A -> B  (CAPTION [channel NN])" per step, then the unwritable and identity lines.
QStringList PlanLines(const ApplyPlan& plan);

// The serial number and the two versions, as the page's "Read SN", "COM Ver" and "ENG Ver"
// ask for them; a value that did not come stays empty.
struct UnitIdentity {
  QString serial;
  QString com_version;
  QString eng_version;
};
QCoro::Task<UnitIdentity> ReadIdentity(protocol::SettingsPageController& page);

// The unit's settings as a profile: the read-back and its identity. Nothing when the
// read-back failed (the page said why).
QCoro::Task<std::optional<SettingsProfile>> ReadUnitProfile(protocol::SettingsPageController& page,
                                                             bool with_identity);

struct ApplyOutcome {
  QStringList applied;     // keys read back as the profile says
  QStringList not_taken;   // "KEY: unit holds X, profile says Y" (or why the press failed)
  bool read_back = false;  // the settings were read again after the presses
};
// Presses every step's button with its value (each with the page's own checks and
// messages), then reads the settings back and compares each applied field. `progress` is
// told before each step (index, step) and with -1 before the read-back.
QCoro::Task<ApplyOutcome> RunApply(protocol::SettingsPageController& page, ApplyPlan plan,
                                   std::function<void(int, const ApplyStep&)> progress = {});

}  // namespace kym::profiles
