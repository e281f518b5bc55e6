#pragma once

#include <QObject>

#include "sim/monitor.h"

namespace sim {

// The production relay jig on its own serial line: every byte it receives is a relay
// pattern; once the relays have switched it echoes the byte. Bit 0x20 powers the unit on
// the jig, the other bits route the reference loads (see LmdOnJig).
class RelayJig : public QObject {
  Q_OBJECT
 public:
  explicit RelayJig(Monitor& line, QObject* parent = nullptr);

  quint8 pattern() const { return pattern_; }
  // How long the relays take before the echo.
  void SetSwitchMs(int ms) { switch_ms_ = ms; }
  // A jig that switches but never answers (a broken cable, a dead echo).
  void SetEcho(bool on) { echo_ = on; }
  int switchCount() const { return switches_; }

 signals:
  void PatternChanged(quint8 pattern);

 private:
  void OnBytes(const QByteArray& bytes);

  Monitor& line_;
  quint8 pattern_ = 0;
  int switch_ms_ = 15;
  bool echo_ = true;
  int switches_ = 0;
};

}  // namespace sim
