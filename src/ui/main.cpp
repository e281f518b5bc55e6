#include <QApplication>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KYMdisplay"));
  QApplication::setOrganizationName(QStringLiteral("KYMdisplay"));
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  kym::MainWindow window(settings, hub);
  window.show();
  return app.exec();
}
