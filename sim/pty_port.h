#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace sim {

// The monitor's end of a pseudo-terminal. The tool opens the slave path as if it were a
// serial port. We keep a slave descriptor of our own open so the master never reads EIO
// while the tool has the port closed, and so the raw line settings stay in place.
class PtyPort : public QObject {
  Q_OBJECT
 public:
  // Bytes that pile up while nobody reads the slave; past this a real line loses them too.
  static constexpr qsizetype kMaxPendingBytes = 256 * 1024;

  explicit PtyPort(QObject* parent = nullptr);
  ~PtyPort() override;

  // Creates a new pty; returns false and fills `error` when the system refuses.
  bool Open(QString* error = nullptr);
  void Close();
  // Bytes written but not yet taken by the pty (the line's backlog).
  qsizetype PendingBytes() const { return pending_.size(); }
  bool IsOpen() const { return master_fd_ >= 0; }
  QString SlavePath() const { return slave_path_; }
  // The output speed the tool set on its end of the line (bits per second); 0 when closed or
  // not a usual serial speed. Read through our own slave descriptor, so the tool's exclusive
  // hold on the port does not hide it.
  int LineSpeed() const;

  void Write(const QByteArray& bytes);

 signals:
  void BytesReceived(const QByteArray& bytes);

 private:
  void ReadAvailable();
  void Flush();

  int master_fd_ = -1;
  int hold_fd_ = -1;
  QString slave_path_;
  QByteArray pending_;
  QSocketNotifier* read_notifier_ = nullptr;
  QSocketNotifier* write_notifier_ = nullptr;
};

}  // namespace sim
