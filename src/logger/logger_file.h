#pragma once

#include <QByteArray>
#include <QString>

namespace kym::logger {

// The download's output file. Kept open for the download and written through: every text
// goes to the file in one write as soon as it is decoded, so a crash loses nothing already
// received. Only a regular file is ever opened; a write that fails part-way is cut back, so
// the file never holds half a line.
class LoggerFile {
 public:
  enum class Mode { kAppend, kReplace };
  LoggerFile() = default;
  ~LoggerFile() { Close(); }
  LoggerFile(const LoggerFile&) = delete;
  LoggerFile& operator=(const LoggerFile&) = delete;

  // Empty on success, else why not.
  QString Open(const QString& path, Mode mode);
  QString Write(const QByteArray& text);
  void Close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  QString path_;
};

// "... is not a regular file" and friends.
QString NotRegularFile(const QString& path);

}  // namespace kym::logger
