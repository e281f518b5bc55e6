/*
 * Maps Qt's socket states onto the numbered states that the status boxes show, and turns such a
 * number back into a name and a pair of box colours. SocketStateNumber produces the number, and
 * WinsockStateDisplay uses that same number as an index into one table of names and colours.
 */
#include "link/socket_state.h"

#include <array>

namespace kym {

namespace {
struct StateLook {
  const char* name;
  BoxColour text;
  BoxColour background;
};

// Rows are indexed by the SocketState number, so their order must follow the enum: row 7 is
// Connected because kSocketConnected is 7. A new state needs both a new row and a larger count.
constexpr std::array<StateLook, 10> kStates{{
    {"Socket Closed", BoxColour::kWhite, BoxColour::kBlack},
    {"Socket Open", BoxColour::kBlack, BoxColour::kWhite},
    {"Listening", BoxColour::kBlack, BoxColour::kYellow},
    {"Connection Pending", BoxColour::kBlack, BoxColour::kBlue},
    {"Resolving Host", BoxColour::kBlack, BoxColour::kYellow},
    {"Host Resolved", BoxColour::kWhite, BoxColour::kBlue},
    {"Connecting", BoxColour::kBlack, BoxColour::kYellow},
    {"Connected", BoxColour::kBlack, BoxColour::kGreen},
    {"Peer is Closing Connection", BoxColour::kWhite, BoxColour::kRed},
    {"Socket Error", BoxColour::kYellow, BoxColour::kRed},
}};
}  // namespace

int SocketStateNumber(QAbstractSocket::SocketState state) {
  switch (state) {
    case QAbstractSocket::UnconnectedState:
      return kSocketClosed;
    case QAbstractSocket::HostLookupState:
      return kSocketResolvingHost;
    case QAbstractSocket::ConnectingState:
      return kSocketConnecting;
    case QAbstractSocket::ConnectedState:
      return kSocketConnected;
    case QAbstractSocket::BoundState:
      return kSocketOpen;
    case QAbstractSocket::ListeningState:
      return kSocketListening;
    case QAbstractSocket::ClosingState:
      return kSocketPeerClosing;
  }
  // Reached only for a value outside the enumerators listed; Connection Pending and Host Resolved
  // are never produced by this mapping.
  return kSocketError;
}

QString WinsockStateDisplay(int state, StatusModel* box) {
  if (state < 0 || state >= static_cast<int>(kStates.size())) return {};
  const StateLook& look = kStates[static_cast<size_t>(state)];
  const QString name = QString::fromLatin1(look.name);
  if (box) box->SetColours(look.text, look.background);
  return name;
}

}  // namespace kym
