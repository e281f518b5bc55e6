/*
 * Builds the byte sequences behind the panel keys and sends them over the DeviceLink. Key,
 * SecondRowKey and PresetLines only describe what to send. Press sends each piece and its pause.
 * HfCommands sends +++ and a, then expects +ok for every preset line. The last two routines send a
 * fixed three-command sequence, either blind or waiting for each acknowledgement.
 */
#include "modules/hf_panel.h"

namespace kym {

const QList<int>& HfPanel::KeyIndices() {
  // Index 6 is skipped, so after 5 the list position no longer equals the key index.
  static const QList<int> list = {0, 1, 2, 3, 4, 5, 7, 8};
  return list;
}

QString HfPanel::KeyCaption(int index) {
  switch (index) {
    case 0:
      return QStringLiteral("Send");
    case 1:
      return QStringLiteral("AT+FEPHY");
    case 2:
      return QStringLiteral("AT+FVEW=enable");
    case 3:
      return QStringLiteral("AT+FLOGO=");
    case 4:
      return QStringLiteral("AT+RELD");
    case 5:
      return QStringLiteral("+++");
    case 7:
      return QStringLiteral("a");
    case 8:
      return QStringLiteral("AT+LANN=1.2.3.4");
    default:
      return {};
  }
}

const QStringList& HfPanel::SecondRowCaptions() {
  static const QStringList list = {"FAPSTA=on", "AT+TCPB", "AT+Z", "AT+FUARTTE=fast"};
  return list;
}

HfPanel::HfPanel(DeviceLink& link, SettingsStore& settings, Prompter& prompter, QObject* parent)
    : QObject(parent), link_(link), settings_(settings), prompter_(prompter) {}

KeyPress HfPanel::Key(int index) const {
  switch (index) {
    case 0:
      // The free command goes out exactly as typed, with no CR added.
      return {{{free_command.toLatin1(), 0}}, {}};
    case 1: {
      // An empty parameter or a lone = sends just AT+FEPHY and CR; anything else, for example =on,
      // is appended to give AT+FEPHY=on.
      const bool bare = parameter.isEmpty() || parameter == QLatin1String("=");
      return {{{"AT+FEPHY" + (bare ? QByteArray() : parameter.toLatin1()) + '\r', 0}}, {}};
    }
    case 2:
      return {{{"AT+FVEW=enable\r", 0}}, {}};
    case 3:
      return {{{"AT+FLOGO=\r", 0}}, {}};
    case 4:
      return {{{"AT+RELD\r", 0}}, {}};
    case 5:
      // Three + characters 200 ms apart, with no CR.
      return {{{"+", 200}, {"+", 200}, {"+", 0}}, {}};
    case 7:
      return {{{"a", 0}}, {}};
    case 8:
      return {{{"at+lann=1.2.3.4,255.255.255.0\r", 0}}, {}};
    default:
      return {};
  }
}

KeyPress HfPanel::SecondRowKey(int index) {
  static const char* kLines[] = {"AT+FAPSTA=on\r", "AT+TCPB=on\r", "AT+Z\r", "AT+FUARTTE=fast\r"};
  if (index < 0 || index > 3) return {};
  return {{{kLines[index], 0}}, {}};
}

// The web user name is read from settings on each call, so a changed setting is used the next time
// the preset runs.
QList<HfLine> HfPanel::PresetLines() const {
  return {
      {"AT+NETP=TCP,SERVER,8000,1.2.3.14", 5},
      {"AT+UART=19200,8,1,NONE,NFC", 5},
      {"AT+UARTF=disable", 5},
      {"AT+TMODE=Agreement", 5},
      {"AT+WMODE=AP", 7},
      {"AT+WEBU=" + settings_.Get(u"HFWebUser").toLatin1() + ",vanta", 7},
      {"AT+WAP=11BGN,Kestrova,AUTO", 7},
      {"AT+WAKEY=OPEN,NONE", 7},
      {"AT+LANN=1.2.3.4,255.255.255.0", 7},
      {"AT+FEPHY=on", 7},
  };
}

QCoro::Task<> HfPanel::Press(KeyPress press) {
  const auto op = scope_.Enter();
  for (const KeyPiece& piece : press.pieces) {
    link_.SendByte(piece.text);
    if (piece.wait_after_ms > 0) co_await link_.Dly(piece.wait_after_ms);
  }
}

QCoro::Task<bool> HfPanel::HfCommands() {
  const auto op = scope_.Enter();
  link_.SendByte("+++");
  co_await link_.Dly(200);
  link_.SendByte("a");
  co_await link_.Dly(100);
  QByteArray replies;
  for (const HfLine& line : PresetLines()) {
    link_.ClearReplyBuffer();
    // Capture is switched on for each line and off after the first failure or at the end; the
    // replies of all lines are gathered and shown together.
    link_.SetReplyCapture(true);
    link_.SendByte(line.text + '\r');
    co_await link_.Dly(10);
    co_await link_.hub().Yield();
    // Each line gets up to its own seconds to show +ok in a buffer that was cleared before the
    // send.
    const bool ok = co_await link_.RxTimeOut(line.seconds, "+ok");
    replies += link_.replyBuffer();
    if (!ok) {
      link_.SetReplyCapture(false);
      co_await prompter_.Message(QStringLiteral("HFerror"));
      co_return false;
    }
  }
  link_.SendByte("AT+Z\r");
  link_.terminal().Append(QStringLiteral("\r\n") + QString::fromLatin1(replies));
  link_.SetReplyCapture(false);
  co_return true;
}

QCoro::Task<> HfPanel::WiznetBlind() {
  const auto op = scope_.Enter();
  // The blind sequence leaves 800 ms and then 2 s between its three sends and checks no reply.
  link_.SendByte("@@@");
  co_await link_.Dly(800);
  link_.SendByte("<WB4800>");
  co_await link_.Dly(2000);
  link_.SendByte("<WR>");
}

QCoro::Task<bool> HfPanel::WiznetAcknowledged() {
  const auto op = scope_.Enter();
  // Each acknowledgement is awaited in a freshly cleared buffer, so the "<S>" of one
  // command cannot stand in for the next one's.
  struct Exchange {
    QByteArray text;
    int pause_ms;
    QByteArray ack;
  };
  // The first exchange has no pause; the other two wait 5 ms and each expects its own <S>.
  const Exchange exchanges[] = {{"@@@", 0, "<E>"}, {"<WB4800>\r", 5, "<S>"}, {"<WR>\r", 5, "<S>"}};
  for (const Exchange& e : exchanges) {
    if (e.pause_ms > 0) co_await link_.Dly(e.pause_ms);
    link_.ClearReplyBuffer();
    link_.SendByte(e.text);
    if (const bool acknowledged = co_await link_.RxTimeOut(4, e.ack); !acknowledged) {
      co_await prompter_.Message(QStringLiteral("Wizerror"));
      co_return false;
    }
  }
  co_return true;
}

}  // namespace kym
