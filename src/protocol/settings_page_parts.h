#pragma once

#include <QRegularExpression>
#include <QString>
#include <optional>

#include "protocol/settings_page_controller.h"

// What the settings page's procedures share inside the protocol library.
namespace kym::protocol::settings_page {

inline const QString kTimeOut = QStringLiteral("Time out error!");
inline const QString kWebServiceUrl = QStringLiteral("/index.php/lmdEngine/kestrova");

// A plain decimal number, as a person would type one: sign, digits, a decimal part.
inline std::optional<double> Numeric(const QString& text) {
  static const QRegularExpression kNumber(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
  const QString t = text.trimmed();
  if (!kNumber.match(t).hasMatch()) return std::nullopt;
  return t.toDouble();
}

// Shows the hourglass for as long as it lives.
class Hourglass {
 public:
  explicit Hourglass(SettingsPageController* page) : page_(page) {
    emit page_->HourglassChanged(true);
  }
  ~Hourglass() { emit page_->HourglassChanged(false); }
  Hourglass(const Hourglass&) = delete;
  Hourglass& operator=(const Hourglass&) = delete;

 private:
  SettingsPageController* page_;
};

}  // namespace kym::protocol::settings_page
