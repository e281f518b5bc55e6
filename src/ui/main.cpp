#include <QApplication>
#include <QCommandLineParser>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KYMdisplay"));
  QApplication::setOrganizationName(QStringLiteral("KYMdisplay"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("KYM Data Display"));
  parser.addHelpOption();
  const QCommandLineOption port_option(QStringLiteral("port"),
                                       QStringLiteral("Use this serial port for this run."),
                                       QStringLiteral("PORT"));
  const QCommandLineOption open_option(QStringLiteral("open"),
                                       QStringLiteral("Open the port at start."));
  parser.addOption(port_option);
  parser.addOption(open_option);
  parser.process(app);

  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  kym::MainWindow window(settings, hub);
  if (parser.isSet(port_option)) {
    window.UseSerialPort(parser.value(port_option), parser.isSet(open_option));
  }
  window.show();
  return app.exec();
}
