#pragma once

#include <QByteArray>
#include <QString>

#include "core/text_model.h"

namespace kym {

// What the window shows of the link: the caption, the Communication menu's and the
// server's button captions, the status boxes, and the boxes received bytes are shown in.
// The link writes here; the widgets observe the models. Nothing here takes part in talking
// to the device.
struct LinkView {
  // How received bytes are spelled in hex: the serial port writes " B" per byte (one
  // digit below 16), the TCP server " BB", the TCP client "BB ".
  enum class HexStyle { kSerial, kServer, kClient };

  static QString BaseCaption();

  // "Received Data Displayed in ..." for the box above the terminal.
  void ShowHexNotice(bool hex);
  // Real-time bytes into the terminal (as they are, or in hex) and the decimal view.
  // `to_terminal` is false while the logger runs: its blocks would flood the box.
  void ShowRealtimeChunk(const QByteArray& chunk, HexStyle style, bool hex, bool decimal,
                         bool to_terminal);

  TextModel terminal;
  TextModel decimal_view;
  TextModel hex_notice;
  StatusModel port_box;
  // Why the serial port could not be opened, or was lost: the port and the system's reason.
  StatusModel serial_status;
  StatusModel server_status;
  StatusModel client_status;
  StatusModel received_count_box;

  QString caption = BaseCaption();
  QString menu_connect = QStringLiteral("Connect");
  QString menu_disconnect = QStringLiteral("Disconnect");
  QString disconnect_caption = QStringLiteral("Disconnect");
  bool disconnect_enabled = false;
};

}  // namespace kym
