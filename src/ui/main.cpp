/*
 * Starts the display program. Help and version requests are answered before any GUI exists. A
 * start with no reachable display is refused with a message. Otherwise the main window is built
 * and adjusted by the command-line options. The --quit-after, --menu and --screenshot actions are
 * single-shot timers tied to the window, so they fire only once the event loop runs. The menu
 * timer fires at 200 ms, before the screenshot timer at 800 ms, so the picture can show a window
 * that the menu item opened.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "ui/main_window.h"

namespace {

// Whether a display may be reached. Without one Qt ends the program with an abort (and a
// core dump); we would rather say what is missing. A platform chosen by the person
// (offscreen, vnc, ...) and remote X displays are left to Qt.
bool DisplayAvailable(int argc, char** argv) {
  // A platform chosen on purpose, by environment or by argument, skips every display check.
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  // Only the separate spellings "-platform" and "--platform" are matched here; a joined form such
  // as "--platform=offscreen" goes on to the display checks below.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      return true;
    }
  }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  // A Wayland name is either an absolute socket path or a name under XDG_RUNTIME_DIR: "wayland-0"
  // with runtime dir /run/user/1000 becomes /run/user/1000/wayland-0. If that socket is absent,
  // the X check below still runs.
  const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (!wayland.isEmpty()) {
    const QString socket = wayland.startsWith(QLatin1Char('/'))
                               ? wayland
                               : qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + wayland;
    if (QFileInfo::exists(socket)) return true;
  }
  const QString display = qEnvironmentVariable("DISPLAY");
  // With no Wayland socket found and no DISPLAY set, there is nothing to open.
  if (display.isEmpty()) return false;
  // A local display (":0", "unix:0.0") has its socket in /tmp/.X11-unix.
  QString local;
  if (display.startsWith(QLatin1Char(':'))) {
    local = display.mid(1);
  } else if (display.startsWith(QStringLiteral("unix:"))) {
    local = display.mid(5);
  } else {
    // A display on another host, such as "host:0", cannot be checked as a file, so it is taken as
    // reachable.
    return true;
  }
  // The screen suffix is dropped, so ":1.0" gives "1" and the socket checked is /tmp/.X11-unix/X1.
  local = local.section(QLatin1Char('.'), 0, 0);
  return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + local);
#else
  // On other platforms a display is assumed present.
  Q_UNUSED(argc);
  Q_UNUSED(argv);
  return true;
#endif
}

// The menu item with this caption, in the menu bar or any menu below it.
QAction* FindMenuItem(const QList<QAction*>& actions, const QString& caption) {
  // Depth-first through every submenu; the first action whose text matches exactly wins, so a
  // caption must be given as the action's text stands, mnemonic ampersand included.
  for (QAction* action : actions) {
    if (action->text() == caption) return action;
    if (action->menu()) {
      if (QAction* found = FindMenuItem(action->menu()->actions(), caption)) return found;
    }
  }
  return nullptr;
}

// The program's options, for the window and for --help alike.
struct Options {
  // Both the help-only path and the full start add options from here, so --help lists exactly the
  // options the window accepts.
  void AddTo(QCommandLineParser& parser) const {
    parser.setApplicationDescription(QStringLiteral("KYM Data Display"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({port, open, screenshot, tab, hex, quit, menu});
  }

  const QCommandLineOption port{QStringLiteral("port"),
                                QStringLiteral("Use this serial port for this run."),
                                QStringLiteral("PORT")};
  const QCommandLineOption open{QStringLiteral("open"), QStringLiteral("Open the port at start.")};
  const QCommandLineOption screenshot{
      QStringLiteral("screenshot"),
      QStringLiteral("Save a picture of the window to FILE (PNG) once it shows, then end."),
      QStringLiteral("FILE")};
  const QCommandLineOption tab{QStringLiteral("tab"),
                               QStringLiteral("Show the tab with this index first."),
                               QStringLiteral("N")};
  const QCommandLineOption hex{QStringLiteral("hex"),
                               QStringLiteral("Show received data in hex from the start.")};
  const QCommandLineOption quit{QStringLiteral("quit-after"),
                                QStringLiteral("Close the window after SECONDS (benchmarks)."),
                                QStringLiteral("SECONDS")};
  const QCommandLineOption menu{
      QStringLiteral("menu"),
      QStringLiteral("Choose the menu item CAPTION at start; --screenshot then shows the window "
                     "it opened."),
      QStringLiteral("CAPTION")};
};

// Checked by hand before any Qt application exists, since only these requests may run without a
// display; bundled short flags such as "-hv" are not recognized.
bool AsksForHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" ||
        arg == "--version") {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Help and version are for a terminal, with a display or without one.
  if (AsksForHelpOrVersion(argc, argv)) {
    // A core application needs no display, so help and version also work on a bare terminal.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kym-display"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KYM_VERSION));
    QCommandLineParser parser;
    Options().AddTo(parser);
    // Prints the help or the version and ends the program.
    parser.process(app);
    return 0;
  }
  // Checked before QApplication is constructed, because that constructor is where Qt aborts
  // without a display.
  if (!DisplayAvailable(argc, argv)) {
    std::fputs(
        "kym-display: no graphical display to open (DISPLAY and WAYLAND_DISPLAY name none that "
        "can be reached); kymctl works without one\n",
        stderr);
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KYMdisplay"));
  QApplication::setOrganizationName(QStringLiteral("KYMdisplay"));

  QApplication::setApplicationVersion(QStringLiteral(KYM_VERSION));
  const Options options;
  QCommandLineParser parser;
  options.AddTo(parser);
  parser.process(app);

  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  kym::MainWindow window(settings, hub);
  // --port only selects the serial transport and names the port; --open additionally presses Open
  // Port.
  if (parser.isSet(options.port)) {
    window.UseSerialPort(parser.value(options.port), parser.isSet(options.open));
  }
  if (parser.isSet(options.tab)) window.tabs()->setCurrentIndex(parser.value(options.tab).toInt());
  if (parser.isSet(options.hex)) window.hexCheck()->setChecked(true);
  window.show();
  if (parser.isSet(options.quit)) {
    // Seconds may be fractional: "2.5" gives 2500 ms. Text that does not parse gives 0, which
    // closes the window on the first pass of the event loop.
    const int ms = int(parser.value(options.quit).toDouble() * 1000);
    QTimer::singleShot(ms, &window, [&window] {
      window.close();
      QApplication::exit(0);
    });
  }
  if (parser.isSet(options.menu)) {
    const QString caption = parser.value(options.menu);
    // The caption is copied into the lambda because the lambda runs after this block has ended.
    QTimer::singleShot(200, &window, [&window, caption] {
      QAction* item = FindMenuItem(window.menuBar()->actions(), caption);
      if (item) {
        item->trigger();
      } else {
        std::fprintf(stderr, "kym-display: no menu item %s\n", qPrintable(caption));
      }
    });
  }
  if (parser.isSet(options.screenshot)) {
    const QString file = parser.value(options.screenshot);
    QTimer::singleShot(800, &window, [&window, file] {
      // The window a menu item opened, else the main window.
      QWidget* shown = &window;
      // Any visible top-level window other than the main one, with open menus excluded, counts.
      // When several are shown, the last one in Qt's list is the one captured.
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != &window && w->isVisible() && w->isWindow() && !qobject_cast<QMenu*>(w)) shown = w;
      }
      const bool saved = shown->grab().save(file, "PNG");
      if (!saved) std::fprintf(stderr, "kym-display: cannot save %s\n", qPrintable(file));
      window.close();
      // The exit code tells whether the PNG was written.
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return app.exec();
}
