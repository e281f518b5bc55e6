#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <utility>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "core/waits.h"
#include "link/link_view.h"
#include "link/read_gathering.h"

namespace kym {

enum class Transport : int { kTcpServer = 0, kSerial = 1, kTcpClient = 2 };

// The one connection to the monitor: serial port, TCP server or TCP client, the write
// primitive every sender uses, the two roads received bytes take (reply buffer or the
// real-time parser), the waits and the port search. What the window shows of it lives in
// view() (LinkView).
//
// The implementation is spread by job: device_link.cpp (transport choice, sending, state),
// serial_port.cpp, tcp_server.cpp, tcp_client.cpp, receiving.cpp (the two roads and the
// TCP gate), exchange.cpp (reply waits, acknowledgement gate, turn), drain.cpp and
// read_gathering.cpp (helpers of their own).
class DeviceLink : public QObject {
  Q_OBJECT
 public:
  static constexpr int kReceivedCountLimit = 32000;
  static constexpr int kTcpGateBytes = 35;
  static constexpr int kMaxFoundPorts = 35;
  static constexpr int kStatusIntervalMs = 2000;
  static constexpr int kKeepAliveIntervalMs = 2000;
  static constexpr int kReconnectIntervalMs = 1000;
  // How long a closing endpoint, or a command that ends, waits for its last bytes to leave.
  static constexpr int kDrainTimeoutMs = 5000;

  DeviceLink(SettingsStore& settings, Prompter& prompter, WaitHub& hub, QObject* parent = nullptr);
  ~DeviceLink() override;

  WaitHub& hub() const { return hub_; }
  static QString BaseCaption() { return LinkView::BaseCaption(); }

  // --- transport choice -------------------------------------------------------------
  Transport transport() const { return transport_; }
  // Switches transport: closes the other endpoints and renames the Communication menu
  // items. `remember` saves the choice under "ComMethod" (a click does; start-up doesn't).
  void SelectTransport(Transport t, bool remember);
  QString MenuConnectCaption() const { return view_.menu_connect; }
  QString MenuDisconnectCaption() const { return view_.menu_disconnect; }
  // The Communication menu's "Connect" / "Disconnect": open/close the chosen transport.
  QCoro::Task<> MenuConnect();
  void MenuDisconnect();

  // --- serial port ------------------------------------------------------------------
  // What the person chose: a device path, a port name, or a number (COMn on Windows,
  // /dev/ttyS(n-1) elsewhere).
  QString portName() const { return port_name_; }
  void SetPortName(const QString& name) { port_name_ = name; }
  static QString SystemPortName(const QString& chosen);
  int speed() const { return speed_; }
  static int SpeedForOption(int index);
  // A speed option click: sets the speed and, unless still loading, reopens the port.
  QCoro::Task<> SelectSpeedOption(int index);
  void SetSpeed(int bits_per_second) { speed_ = bits_per_second; }
  void SetLoading(bool loading) { loading_ = loading; }
  bool loading() const { return loading_; }
  bool IsSerialOpen() const { return serial_.isOpen(); }

  QCoro::Task<bool> OpenCOM();
  // Why OpenCOM() failed: the port's holder, or the system's reason.
  QString serialErrorText() const {
    return open_error_.isEmpty() ? serial_.errorString() : open_error_;
  }
  // "Open Port": validates the choice, opens, reports a failure to the person.
  QCoro::Task<bool> OpenPort();
  void ClosePort();
  // "Close Port": as ClosePort, with the box and caption showing it.
  void ClosePortByUser();
  // Port search: closes an open port first, then tries every port the system lists.
  QCoro::Task<QStringList> FindPort();
  QCoro::Task<bool> TestPort(const QString& name);
  // A click in the port list: remember the port, don't open it.
  QCoro::Task<> SelectFoundPort(const QString& name);
  const QStringList& foundPorts() const { return found_ports_; }

  // --- TCP server -------------------------------------------------------------------
  void SetServerPort(const QString& text) { server_port_text_ = text; }
  // The local address the server listens on; empty means every interface.
  void SetServerAddress(const QString& address) { server_address_ = address; }
  QString serverPortText() const { return server_port_text_; }
  quint16 serverListeningPort() const { return server_.serverPort(); }
  void Listen();
  void StopListening();
  bool isKeepListening() const { return keep_listening_; }
  int ServerState() const;

  // --- TCP client -------------------------------------------------------------------
  void SetClientAddress(const QString& host, const QString& port) {
    client_host_ = host;
    client_port_text_ = port;
  }
  QString clientHost() const { return client_host_; }
  QString clientPortText() const { return client_port_text_; }
  QCoro::Task<> ConnectClient();
  QCoro::Task<> DisconnectClient();
  int ClientState() const;
  // Why the last connection attempt failed, with its address; empty while none has.
  const QString& clientError() const { return client_error_; }

  // --- sending and waiting ----------------------------------------------------------
  // Hands the text to the open endpoint. False when there was none, or it refused the
  // bytes; such a failure is also counted in unwrittenBytes().
  bool SendByte(const QByteArray& text);
  QCoro::Task<bool> SendDataSafe(QByteArray text);
  QCoro::Task<> Dly(int ms) { return hub_.Sleep(ms); }
  // Sets the reply-capture flag and waits until the reply buffer holds what is awaited:
  // anything (both texts empty), text1, or text1 or text2 (an empty text1 then matches any
  // non-empty buffer). The flag is cleared again however the wait ends. Ends false at once
  // when the link goes down.
  QCoro::Task<bool> RxTimeOut(int seconds, QByteArray text1 = {}, QByteArray text2 = {});
  // The wait for the device's answer: true once `condition` holds; false at `deadline`, as
  // soon as the link is down (lost or closed), and when the tool shuts down.
  QCoro::Task<bool> Until(std::function<bool()> condition, QDateTime deadline);
  bool IsPortConnected() const;
  // The link went down by itself (the serial port hung up, the TCP peer closed or reset the
  // connection) and has not been brought up or closed by the person since.
  bool lost() const { return lost_; }
  // "link lost: ..." with what went; empty while the link is not lost.
  const QString& lostText() const { return lost_text_; }
  // Bytes handed over but not yet on the wire: in Qt's buffers and in the operating
  // system's queue of the endpoint.
  qint64 PendingBytes() const;
  // Waits (without blocking the event loop) until every byte written so far is on the
  // wire. False when some are still pending after `timeout_ms`, or a write failed since
  // the link was made; unwrittenBytes() then says how many were not written.
  QCoro::Task<bool> Drain(int timeout_ms = kDrainTimeoutMs);
  qint64 unwrittenBytes() const { return unwritten_bytes_; }

  // --- shared flags and buffers -----------------------------------------------------
  bool replyCapture() const { return reply_capture_; }
  void SetReplyCapture(bool on);
  QByteArray& replyBuffer() { return reply_buffer_; }
  void ClearReplyBuffer() { reply_buffer_.clear(); }
  bool commandByteExchange() const { return command_byte_exchange_; }
  void SetCommandByteExchange(bool on);
  // An exchange waits for a one-byte acknowledgement: the TCP gate lets every byte through
  // meanwhile, or the 0xFC would sit in the socket until the wait times out.
  bool awaitingAck() const { return awaiting_ack_ > 0; }
  void SetAwaitingAck(bool on);
  quint8 currentByte() const { return current_byte_; }
  qint64 receivedCount() const { return received_count_; }

  // One device exchange at a time: an operation that sends and awaits replies holds the
  // turn until it ends; the window disables the other device actions meanwhile.
  class ExchangeTurn {
   public:
    ExchangeTurn() = default;
    explicit ExchangeTurn(DeviceLink* link) : link_(link) {}
    ExchangeTurn(ExchangeTurn&& other) noexcept : link_(std::exchange(other.link_, nullptr)) {}
    ExchangeTurn& operator=(ExchangeTurn&& other) noexcept {
      if (this != &other) {
        Release();
        link_ = std::exchange(other.link_, nullptr);
      }
      return *this;
    }
    ~ExchangeTurn() { Release(); }
    explicit operator bool() const { return link_ != nullptr; }
    void Release() {
      if (link_) std::exchange(link_, nullptr)->SetExchangeBusy(false);
    }

   private:
    DeviceLink* link_ = nullptr;
  };
  // An empty turn (false) while another exchange runs.
  ExchangeTurn TakeExchangeTurn() {
    if (exchange_busy_) return {};
    SetExchangeBusy(true);
    return ExchangeTurn(this);
  }
  bool exchangeBusy() const { return exchange_busy_; }

  // The periodic "^^^" sender that keeps a monitor's firmware from leaving its menu.
  void SetKeepAlive(bool on);
  bool isKeepAlive() const { return keep_alive_.isActive(); }

  // Where received bytes go on the real-time road (the stream parser).
  void SetByteSink(std::function<void(quint8)> sink) { byte_sink_ = std::move(sink); }
  // The Command Center's reply buffer and terminal, fed from the serial port.
  void SetCommandCenterSink(std::function<void(const QByteArray&)> sink) {
    command_center_sink_ = std::move(sink);
  }
  void SetHexDisplay(bool on);
  bool hexDisplay() const { return hex_display_; }
  void SetRawTabVisible(bool on) { raw_tab_visible_ = on; }
  void SetLoggerRunning(bool on) { logger_running_ = on; }

  // --- what the window shows --------------------------------------------------------
  LinkView& view() { return view_; }
  // The terminal box: operations write their exchanges here too.
  TextModel& terminal() { return view_.terminal; }
  // Kept for the main window until it reads view() itself.
  TextModel& decimalView() { return view_.decimal_view; }
  TextModel& hexNotice() { return view_.hex_notice; }
  StatusModel& portBox() { return view_.port_box; }
  StatusModel& serialStatus() { return view_.serial_status; }
  StatusModel& serverStatus() { return view_.server_status; }
  StatusModel& clientStatus() { return view_.client_status; }
  StatusModel& receivedCountBox() { return view_.received_count_box; }
  QString caption() const { return view_.caption; }
  QString disconnectButtonCaption() const { return view_.disconnect_caption; }
  bool disconnectButtonEnabled() const { return view_.disconnect_enabled; }

  // Ends every wait and closes every endpoint (window closing, program end).
  void ShutDown();

 signals:
  void CaptionChanged(const QString& caption);
  void MenuCaptionsChanged();
  void TransportChanged(Transport t);
  void SerialOpenChanged(bool open);
  void ServerButtonsChanged();
  // SendByte found the serial port closed: the Communication menu should pop up.
  void CommunicationMenuWanted();
  // Raw bytes as they arrive on either road (kymctl's send prints them).
  void BytesReceived(const QByteArray& chunk);
  // Bytes handed to the open endpoint, as they were written (session recordings).
  void BytesSent(const QByteArray& bytes);
  void ExchangeBusyChanged(bool busy);
  // The link to the monitor came up or went down (any transport, any cause).
  void ConnectionChanged(bool connected);
  // It went down by itself: `why` is lostText().
  void LinkLost(const QString& why);

 private:
  void SetCaption(const QString& text);
  void SetExchangeBusy(bool busy);
  void OnSerialReadyRead();
  void HandleSerialChunk(const QByteArray& chunk);
  bool ReadHoldAllowed() const;
  void OnSerialError(QSerialPort::SerialPortError error);
  // Connects the client socket's signals (the constructor's part for the TCP client).
  void WatchClient();
  void OnServerNewConnection();
  void OnServerPeerClosed(QTcpSocket* socket);
  void OnSocketReadyRead(QTcpSocket* socket, bool is_server);
  bool TcpGateHolds() const { return command_byte_exchange_ && awaiting_ack_ == 0; }
  void ReadHeldBytes();
  void OnStatusTick();
  void OnReconnectTick();
  QCoro::Task<> ReopenLostPort();
  QCoro::Task<> ReportPortNotOpened();
  void HandleRealtimeChunk(const QByteArray& chunk, LinkView::HexStyle style);
  void CountReceived(qsizetype n);
  void CloseServerConnection();
  void CloseClient();
  // Emits ConnectionChanged when IsPortConnected() differs from what was last reported.
  void CheckConnection();
  // The link went down by itself: waits on it end, and whoever used it can say why.
  void MarkLost(const QString& what);
  void ClearLost();
  // Gives the endpoint's last bytes up to kDrainTimeoutMs to leave before it is closed;
  // what could not leave is counted as unwritten.
  void FlushBeforeClose(QIODevice& device, qintptr descriptor, bool tcp);
  bool StartListening();
  // "Cannot listen on port N: reason", for the server status box.
  QString ListenError() const;
  // The last client error with its address stays in the status box until the next
  // connection attempt, rather than giving way to the state name a moment later.
  void ShowClientError();

  SettingsStore& settings_;
  Prompter& prompter_;
  WaitHub& hub_;

  Transport transport_ = Transport::kSerial;
  LinkView view_;

  QSerialPort serial_;
  QString port_name_;
  // Why the last OpenCOM() failed when the system's own reason would mislead.
  QString open_error_;
  int speed_ = 19200;
  bool loading_ = false;
  bool port_closed_notice_shown_ = false;
  // The port went away under us (cable pulled); reopen it when it comes back.
  bool serial_lost_ = false;
  QString lost_port_system_name_;
  QStringList found_ports_;

  QTcpServer server_;
  QPointer<QTcpSocket> server_conn_;
  QString server_port_text_;
  QString server_address_;
  bool keep_listening_ = false;

  QTcpSocket client_;
  QString client_host_;
  QString client_port_text_;
  QString client_error_;

  bool reply_capture_ = false;
  QByteArray reply_buffer_;
  bool command_byte_exchange_ = false;
  int awaiting_ack_ = 0;
  quint8 current_byte_ = 0;
  qint64 received_count_ = 0;
  bool hex_display_ = false;
  bool raw_tab_visible_ = false;
  bool logger_running_ = false;
  bool exchange_busy_ = false;
  qint64 unwritten_bytes_ = 0;
  bool reported_connected_ = false;
  bool lost_ = false;
  QString lost_text_;
  // This side is closing the client: its drop is no loss.
  bool closing_client_ = false;

  std::function<void(quint8)> byte_sink_;
  std::function<void(const QByteArray&)> command_center_sink_;

  QTimer status_timer_;
  QTimer keep_alive_;
  QTimer reconnect_timer_;
  ReadGathering gathering_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{hub_};
};

}  // namespace kym
