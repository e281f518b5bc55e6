// kym-gateway-sim: simulated Corvex gateway boards (WIZnet modules) on loopback.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "sim/gateway_boards.h"
#include "sim/program.h"

namespace {

using sim::Fail;
using sim::PrintLine;
using sim::QuitOnSignals;

// Colon-separated uppercase hex, for example 00:08:DC:00:00:01.
QString MacText(const QByteArray& mac) { return QString::fromLatin1(mac.toHex(':').toUpper()); }

// ok reports both that the text parsed and that it is within 0 to 65535. The returned value means
// nothing when ok is false, and 0 lets Listen pick a free port.
quint16 PortValue(const QCommandLineParser& parser, const QCommandLineOption& option, bool& ok) {
  const int value = parser.value(option).toInt(&ok);
  ok = ok && value >= 0 && value <= 65535;
  return quint16(value);
}

}  // namespace

// Builds the boards from the options and binds them, prints the ports and each board's MAC, then
// reports every BoardSet and UploadEnded as a line on stdout while the event loop runs.
int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kym-gateway-sim"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Simulated Corvex gateway boards on 127.0.0.1. Prints \"udp U tcp T upload P\" on its "
      "first line, then one line per board set or firmware received; runs until interrupted."));
  parser.addHelpOption();
  const QCommandLineOption boards_option(QStringLiteral("boards"),
                                         QStringLiteral("Number of boards (default 2)."),
                                         QStringLiteral("N"), QStringLiteral("2"));
  const QCommandLineOption udp_option(QStringLiteral("udp-port"),
                                      QStringLiteral("UDP port (0 = any free one)."),
                                      QStringLiteral("PORT"), QStringLiteral("0"));
  const QCommandLineOption tcp_option(QStringLiteral("tcp-port"),
                                      QStringLiteral("Direct TCP port (0 = any free one)."),
                                      QStringLiteral("PORT"), QStringLiteral("0"));
  const QCommandLineOption upload_option(QStringLiteral("upload-port"),
                                         QStringLiteral("Upload port (0 = any free one)."),
                                         QStringLiteral("PORT"), QStringLiteral("0"));
  const QCommandLineOption store_option(
      QStringLiteral("store"),
      QStringLiteral("Write each received firmware to DIR/<MAC>.bin (colons left out)."),
      QStringLiteral("DIR"));
  const QCommandLineOption set_option(
      QStringLiteral("set-reply"),
      QStringLiteral("How boards answer SETT: record (default), other-mac, none."),
      QStringLiteral("KIND"), QStringLiteral("record"));
  const QCommandLineOption fault_option(
      QStringLiteral("upload-fault"),
      QStringLiteral("close:N or reset:N: end the upload after N stream bytes."),
      QStringLiteral("KIND:N"));
  const QCommandLineOption junk_option(
      QStringLiteral("junk"),
      QStringLiteral("Send a short and a foreign datagram before answers."));
  parser.addOptions({boards_option, udp_option, tcp_option, upload_option, store_option, set_option,
                     fault_option, junk_option});
  parser.process(app);

  bool ok = true;
  // The boards' MACs differ only in their last byte, i + 1, so at most 250 boards keep that byte
  // between 1 and 250.
  const int count = parser.value(boards_option).toInt(&ok);
  if (!ok || count < 1 || count > 250) {
    return Fail(QStringLiteral("--boards wants 1 to 250"));
  }
  sim::GatewayBoards boards;
  for (int i = 0; i < count; ++i) {
    sim::GatewayBoard& board =
        boards.AddBoard(QByteArray::fromHex("0008DC0000") + QByteArray(1, char(i + 1)));
    // Any value other than "other-mac" or "none", "record" included, leaves the default kRecord
    // reply.
    const QString set_reply = parser.value(set_option);
    if (set_reply == QLatin1String("other-mac")) {
      board.set_reply = sim::GatewayBoard::SetReply::kOtherMac;
    } else if (set_reply == QLatin1String("none")) {
      board.set_reply = sim::GatewayBoard::SetReply::kNone;
    }
    // The option is checked inside the loop, so a bad value fails on the first board. Each board
    // gets its own copy of the fault, cleared by that board's first upload that reaches N bytes.
    if (parser.isSet(fault_option)) {
      const QStringList parts = parser.value(fault_option).split(QLatin1Char(':'));
      bool n_ok = false;
      // With no colon, parts.value(1) is an empty string, toLongLong fails, and n_ok stays false.
      board.fault_after = parts.value(1).toLongLong(&n_ok);
      if (parts.size() != 2 || !n_ok ||
          (parts[0] != QLatin1String("close") && parts[0] != QLatin1String("reset"))) {
        return Fail(QStringLiteral("--upload-fault wants close:N or reset:N"));
      }
      board.upload_fault = parts[0] == QLatin1String("reset")
                               ? sim::GatewayBoard::UploadFault::kReset
                               : sim::GatewayBoard::UploadFault::kCloseEarly;
    }
  }
  boards.send_short = boards.send_foreign = parser.isSet(junk_option);

  // Each port's ok flag is filled in separately. Any bad value, or any failed bind, ends the
  // program through Fail.
  bool ports_ok[3] = {};
  const quint16 udp = PortValue(parser, udp_option, ports_ok[0]);
  const quint16 tcp = PortValue(parser, tcp_option, ports_ok[1]);
  const quint16 upload = PortValue(parser, upload_option, ports_ok[2]);
  if (!ports_ok[0] || !ports_ok[1] || !ports_ok[2] || !boards.Listen(udp, tcp, upload)) {
    return Fail(QStringLiteral("cannot listen on the ports given"));
  }
  // This first line shows the ports actually bound, so a caller that passed 0 can read the chosen
  // ports here.
  PrintLine(QStringLiteral("udp %1 tcp %2 upload %3")
                .arg(boards.udp_port())
                .arg(boards.tcp_port())
                .arg(boards.upload_port()));
  for (const sim::GatewayBoard& board : boards.boards()) {
    PrintLine(QStringLiteral("board %1").arg(MacText(board.Mac())));
  }

  // Empty without --store, in which case uploads are reported but not written.
  const QString store = parser.value(store_option);
  // Prints the local IP from record bytes 7 to 10, as the last SETT left them.
  QObject::connect(&boards, &sim::GatewayBoards::BoardSet, &app, [&boards](const QByteArray& mac) {
    const sim::GatewayBoard* board = boards.FindBoard(mac);
    const QByteArray& r = board->record;
    PrintLine(QStringLiteral("set %1 local_ip=%2.%3.%4.%5")
                  .arg(MacText(mac))
                  .arg(quint8(r[7]))
                  .arg(quint8(r[8]))
                  .arg(quint8(r[9]))
                  .arg(quint8(r[10])));
  });
  QObject::connect(&boards, &sim::GatewayBoards::UploadEnded, &app,
                   [&boards, store](const QByteArray& mac) {
                     const sim::GatewayBoard* board = boards.FindBoard(mac);
                     PrintLine(QStringLiteral("upload %1 %2 bytes %3")
                                   .arg(MacText(mac))
                                   .arg(board->Firmware().size())
                                   .arg(board->upload_length_ok ? QStringLiteral("length-ok")
                                                                : QStringLiteral("length-bad")));
                     if (store.isEmpty()) return;
                     // The file name is the MAC in hex without colons, for example
                     // 0008DC000001.bin. An existing file is overwritten, and a file that cannot
                     // be opened is skipped without a message.
                     QFile out(QDir(store).filePath(QString::fromLatin1(mac.toHex().toUpper()) +
                                                    QStringLiteral(".bin")));
                     if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                       out.write(board->Firmware());
                     }
                   });
  QuitOnSignals(app);
  return app.exec();
}
