/*
 * Implements the serial, label and report commands and chooses the application object kymctl runs
 * in. Each command collects its "--name VALUE" options into a hash with TakeValues, then checks
 * them through helpers that write to one shared error string. If that string is non-empty, the
 * command stops with a usage error before any connection is opened. After Open, the command uses a
 * SerialProgrammer to write or step the serial number, or a LabelStation to print a label, or
 * ReadReport to build a device report. The report is echoed to stdout and then printed to a print
 * queue or a new PDF.
 */
#include "cli/production_commands.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPrinter>
#include <QPrinterInfo>
#include <cstdio>
#include <optional>

#include "production/device_report.h"
#include "production/label_station.h"
#include "production/report_reader.h"
#include "production/serial_programmer.h"
#include "protocol/command_sender.h"

namespace kym::cli {
namespace {

using production::LabelStation;

void PrintText(const QString& text) {
  // Written without an added newline and flushed, because the report text carries its own line
  // breaks.
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

// Takes "--name VALUE" options named in `names` out of `args`; the rest stays. An error
// text on misuse.
QString TakeValues(QStringList& args, const QStringList& names, QHash<QString, QString>& out) {
  QStringList rest;
  while (!args.isEmpty()) {
    const QString arg = args.takeFirst();
    // Each named option takes the next word as its value whatever it is, and naming it twice is
    // refused. Any other "--" word is unknown. Single-dash and plain words stay in args as
    // positional words.
    if (names.contains(arg)) {
      if (args.isEmpty()) return arg + QStringLiteral(" needs a value");
      if (out.contains(arg)) return arg + QStringLiteral(" given twice");
      out.insert(arg, args.takeFirst());
    } else if (arg.startsWith(QStringLiteral("--"))) {
      return QStringLiteral("unknown option ") + arg;
    } else {
      rest << arg;
    }
  }
  args = rest;
  return {};
}

std::optional<quint8> CommandByteOption(const QHash<QString, QString>& values, QString& error) {
  // Returns nullopt both when the option is absent and when it is bad; callers tell these apart by
  // error. Example: "0xfd" is upper-cased to "0XFD", stripped to "FD" and gives 0xFD. "F9" is
  // below 0xFC and "0FC" has three digits, so both are refused.
  if (!values.contains(QStringLiteral("--cmd-byte"))) return std::nullopt;
  QString text = values.value(QStringLiteral("--cmd-byte")).toUpper();
  if (text.startsWith(QStringLiteral("0X"))) text = text.mid(2);
  bool ok = false;
  const uint b = text.toUInt(&ok, 16);
  if (!ok || b < 0xFC || b > 0xFF || text.size() != 2) {
    error = QStringLiteral("--cmd-byte takes FC, FD, FE or FF");
    return std::nullopt;
  }
  return quint8(b);
}

// An integer option within [low, high]; `fallback` when absent.
std::optional<int> IntOption(const QHash<QString, QString>& values, const QString& name, int low,
                             int high, int fallback, QString& error) {
  // An absent option yields the fallback and leaves error untouched. Otherwise error is set only
  // on failure, so a valid value never clears an earlier error.
  if (!values.contains(name)) return fallback;
  bool ok = false;
  // The value is trimmed first, so " 1" is accepted. Example: --ethernet 40000 gives "--ethernet
  // takes -32768..32767".
  const int value = values.value(name).trimmed().toInt(&ok);
  if (!ok || value < low || value > high) {
    error = name + QStringLiteral(" takes %1..%2").arg(low).arg(high);
    return std::nullopt;
  }
  return value;
}

// "--printer QUEUE" or "--pdf FILE", exactly one. An existing PDF is not replaced.
QString TakeOutput(const QHash<QString, QString>& values, QString& queue, QString& pdf) {
  queue = values.value(QStringLiteral("--printer"));
  pdf = values.value(QStringLiteral("--pdf"));
  // The two sides are equal when both options are missing or both are given, and either case is
  // refused.
  if (queue.isEmpty() == pdf.isEmpty()) return QStringLiteral("give --printer QUEUE or --pdf FILE");
  // QFileInfo::exists is false for a dangling symbolic link, so isSymLink is checked too. Any link
  // at the path is refused.
  if (!pdf.isEmpty() && (QFileInfo::exists(pdf) || QFileInfo(pdf).isSymLink())) {
    return pdf + QStringLiteral(" exists; choose a new file name");
  }
  if (!queue.isEmpty() && QPrinterInfo::printerInfo(queue).isNull()) {
    return QStringLiteral("no print queue named ") + queue;
  }
  return {};
}

QCoro::Task<int> RunCounter(Session& session, QStringList args) {
  // With no arguments the operation defaults to "show".
  const QString op = args.value(0, QStringLiteral("show"));
  if (args.size() > 1 || (op != QStringLiteral("show") && op != QStringLiteral("back") &&
                          op != QStringLiteral("advance"))) {
    co_return UsageError(QStringLiteral("serial counter takes show, back or advance"));
  }
  // The counter path never opens the session. The counter is read and changed only through the
  // programmer.
  production::SerialProgrammer programmer(session.link(), session.prompter(), session.settings());
  if (op == QStringLiteral("show")) {
    PrintOutLine(QString::number(programmer.Counter()));
    co_return kExitOk;
  }
  bool changed = false;
  if (op == QStringLiteral("back")) {
    changed = co_await programmer.BackUpCounter();
  } else {
    changed = co_await programmer.AdvanceCounter();
  }
  // The counter is printed even when back or advance made no change. In that case the exit code is
  // kExitFailed.
  PrintOutLine(QString::number(programmer.Counter()));
  co_return changed ? kExitOk : kExitFailed;
}

}  // namespace

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) {
  // Any argument equal to "label" or "report", in any position, selects the GUI application.
  bool prints = false;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    prints = prints || arg == "label" || arg == "report";
  }
  if (!prints) return std::make_unique<QCoreApplication>(argc, argv);
  // Offscreen is chosen only when none of the three variables is set, so an explicit
  // QT_QPA_PLATFORM or a real display is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  return std::make_unique<QGuiApplication>(argc, argv);
}

QCoro::Task<int> RunSerial(Session& session, ConnectionOptions options, QStringList args) {
  const QString op = args.isEmpty() ? QString() : args.takeFirst();
  // counter gets the remaining words unparsed, and RunCounter accepts at most one of them.
  if (op == QStringLiteral("counter")) co_return co_await RunCounter(session, args);
  if (op != QStringLiteral("program")) {
    co_return UsageError(QStringLiteral("serial takes program or counter"));
  }
  QHash<QString, QString> values;
  QString error = TakeValues(args, {QStringLiteral("--cmd-byte")}, values);
  const std::optional<quint8> cmd_byte = CommandByteOption(values, error);
  // Positional words left over after TakeValues are refused.
  if (error.isEmpty() && !args.isEmpty()) error = QStringLiteral("unexpected ") + args.first();
  if (!error.isEmpty()) co_return UsageError(error);

  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  production::SerialProgrammer programmer(session.link(), session.prompter(), session.settings());
  // Without --cmd-byte the programmer keeps whatever byte it already uses.
  if (cmd_byte) programmer.SetCommandByte(*cmd_byte);
  const bool written = co_await programmer.ProgramSerialNumber();
  if (!written) co_return kExitFailed;
  QString log = programmer.log().Text();
  // The log's CRLF line ends become LF for the terminal.
  log.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  PrintOutLine(log);
  co_return kExitOk;
}

QCoro::Task<int> RunLabel(Session& session, ConnectionOptions options, QStringList args) {
  // value(0) is empty when no arguments were given, so that case also gets the usage error.
  if (args.value(0) != QStringLiteral("print")) {
    co_return UsageError(QStringLiteral("label takes print"));
  }
  args.removeFirst();
  QHash<QString, QString> values;
  QString error =
      TakeValues(args,
                 {QStringLiteral("--printer"), QStringLiteral("--pdf"), QStringLiteral("--wifi"),
                  QStringLiteral("--xbee"), QStringLiteral("--ethernet")},
                 values);
  QString queue, pdf;
  if (error.isEmpty() && !args.isEmpty()) error = QStringLiteral("unexpected ") + args.first();
  if (error.isEmpty()) error = TakeOutput(values, queue, pdf);
  // Each IntOption returns nullopt only after setting error. Past the check below, all three
  // therefore hold values and the dereferences further down are valid.
  const auto wifi = IntOption(values, QStringLiteral("--wifi"), 0, 1, 0, error);
  const auto xbee = IntOption(values, QStringLiteral("--xbee"), 0, 1, 0, error);
  const auto ethernet = IntOption(values, QStringLiteral("--ethernet"), -32768, 32767, 0, error);
  if (!error.isEmpty()) co_return UsageError(error);

  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  LabelStation station(session.link(), session.prompter(), session.settings());
  if (!queue.isEmpty()) station.SetPrinterName(queue);
  if (!pdf.isEmpty()) station.SetPdfOutput(pdf);
  station.SetOptions(*wifi, *xbee, *ethernet);
  const LabelStation::Outcome outcome = co_await station.PrintLabel();
  // The unit's identity lines are printed whenever the station's step has reached 130, even if the
  // outcome is not kRecorded.
  if (station.step() >= 130) {
    const production::UnitRecord& unit = station.lastUnit();
    PrintOutLine(QStringLiteral("SN=") + unit.serial);
    PrintOutLine(QStringLiteral("COMver=") + unit.com_version);
    PrintOutLine(QStringLiteral("ENGver=") + unit.eng_version);
    PrintOutLine(QStringLiteral("WifiVer =") + unit.wifi_version);
  }
  switch (outcome) {
    case LabelStation::Outcome::kRecorded:
      // This names whichever output was chosen; TakeOutput guarantees exactly one of them is set.
      PrintOutLine(QStringLiteral("printed on ") + (queue.isEmpty() ? pdf : queue));
      PrintOutLine(QStringLiteral("recorded in ") + station.databaseName());
      co_return kExitOk;
    case LabelStation::Outcome::kBusy:
      PrintError(QStringLiteral("the link is busy"));
      co_return kExitFailed;
    // Every other outcome exits kExitFailed with no message printed here.
    default:
      co_return kExitFailed;
  }
}

QCoro::Task<int> RunReport(Session& session, ConnectionOptions options, QStringList args) {
  if (args.value(0) != QStringLiteral("print")) {
    co_return UsageError(QStringLiteral("report takes print"));
  }
  args.removeFirst();
  QHash<QString, QString> values;
  QString error = TakeValues(
      args,
      {QStringLiteral("--ch1"), QStringLiteral("--ch2"), QStringLiteral("--zigbee"),
       QStringLiteral("--printer"), QStringLiteral("--pdf"), QStringLiteral("--cmd-byte")},
      values);
  if (error.isEmpty() && !args.isEmpty()) error = QStringLiteral("unexpected ") + args.first();
  // Both wiring options are required. IntOption then checks that each lies in 0..5, the range used
  // to index WiringCaptions.
  if (error.isEmpty() &&
      (!values.contains(QStringLiteral("--ch1")) || !values.contains(QStringLiteral("--ch2")))) {
    error = QStringLiteral("give --ch1 and --ch2 (wiring 0..5)");
  }
  const auto ch1 = IntOption(values, QStringLiteral("--ch1"), 0, 5, 0, error);
  const auto ch2 = IntOption(values, QStringLiteral("--ch2"), 0, 5, 0, error);
  // Lower-cased, so "YES" and "No" are accepted as well.
  const QString zigbee = values.value(QStringLiteral("--zigbee")).toLower();
  if (error.isEmpty() && zigbee != QStringLiteral("yes") && zigbee != QStringLiteral("no")) {
    // The report says whether the unit has the radio: no default.
    error = QString::fromLatin1(production::kZigbeeMissing) + QStringLiteral(" (--zigbee yes|no)");
  }
  QString queue, pdf;
  // The output is checked only when nothing failed earlier, so a print queue is not looked up for
  // a command that will be refused anyway.
  if (error.isEmpty()) error = TakeOutput(values, queue, pdf);
  const std::optional<quint8> cmd_byte = CommandByteOption(values, error);
  if (!error.isEmpty()) co_return UsageError(error);

  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  // The default byte comes from a CommandSender over the opened link and the settings, and
  // --cmd-byte replaces it.
  quint8 byte = protocol::CommandSender(session.link(), session.settings()).CommandByte();
  if (cmd_byte) byte = *cmd_byte;
  const production::ReportReading reading =
      co_await production::ReadReport(session.link(), session.prompter(), session.settings(), byte);
  const QStringList captions = production::WiringCaptions();
  const QString report = production::BuildDeviceReport(
      reading.values, captions.at(*ch1), captions.at(*ch2), zigbee == QStringLiteral("yes"));
  QString shown = report;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  PrintText(shown);
  // These are the lines the reading reports as not read, shown on stderr. They are separate from
  // the UnreadNames check below, which works on the values themselves.
  for (const QString& line : reading.unread) PrintError(QStringLiteral("not read: ") + line);
  // As in the factory window: a report with unread values is printed only when asked to.
  const QStringList unread = production::UnreadNames(reading.values);
  // The report has already been shown on stdout by this point. Declining the question exits
  // kExitFailed without sending anything to the printer.
  if (!unread.isEmpty()) {
    const bool print_anyway =
        co_await session.prompter().AskYesNo(production::PrintUnreadQuestion(unread));
    if (!print_anyway) co_return kExitFailed;
  }

  QPrinter printer(QPrinter::HighResolution);
  // TakeOutput has ensured that exactly one of pdf and queue is set, so this branch picks the only
  // output.
  if (!pdf.isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
  } else {
    printer.setPrinterName(queue);
  }
  printer.setDocName(QStringLiteral("LMD-7720 device report"));
  if (!production::PrintDeviceReport(printer, report)) {
    PrintError(QStringLiteral("the report could not be printed on ") +
               (pdf.isEmpty() ? queue : pdf));
    co_return kExitFailed;
  }
  co_return kExitOk;
}

}  // namespace kym::cli
