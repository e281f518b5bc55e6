#pragma once

#include <QAbstractSocket>
#include <QString>

#include "core/text_model.h"

namespace kym {

// TCP socket states as the status boxes number and name them.
enum SocketState : int {
  kSocketClosed = 0,
  kSocketOpen = 1,
  kSocketListening = 2,
  kSocketConnectionPending = 3,
  kSocketResolvingHost = 4,
  kSocketHostResolved = 5,
  kSocketConnecting = 6,
  kSocketConnected = 7,
  kSocketPeerClosing = 8,
  kSocketError = 9,
};

int SocketStateNumber(QAbstractSocket::SocketState state);

// Returns the state's name and colours the box (the text is the caller's); any other
// number leaves the box as it is and returns an empty name.
QString WinsockStateDisplay(int state, StatusModel* box);

}  // namespace kym
