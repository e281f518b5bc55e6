#pragma once

#include <optional>

#include "cli/session.h"
#include "protocol/settings_buttons.h"
#include "protocol/settings_page_controller.h"

namespace kym::cli {

// kymctl <conn> settings read
QCoro::Task<int> RunSettings(Session& session, ConnectionOptions options, QStringList args);
// kymctl <conn> press CAPTION [VALUE [VALUE2]] [--channel NN] [--read]
QCoro::Task<int> RunPress(Session& session, ConnectionOptions options, QStringList args);

// Puts a press's values where the page would hold them: VALUE in the button's box (or its
// choice), VALUE2 in the second box of the buttons that have one, the channel, READ or
// WRITE. Returns an error text for a usage error, an empty string otherwise.
QString PreparePress(protocol::SettingsPageController& page, const protocol::ButtonRow& row,
                     const QStringList& values, std::optional<int> channel, bool read);

}  // namespace kym::cli
