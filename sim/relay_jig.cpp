/*
 * Treats each received byte as a new relay pattern, counts it and, with echo on, answers the same
 * byte after the switch delay.
 */
#include "sim/relay_jig.h"

namespace sim {

RelayJig::RelayJig(Monitor& line, QObject* parent) : QObject(parent), line_(line) {
  connect(&line_, &Monitor::BytesReceived, this, &RelayJig::OnBytes);
}

void RelayJig::OnBytes(const QByteArray& bytes) {
  for (char c : bytes) {
    pattern_ = quint8(c);
    ++switches_;
    emit PatternChanged(pattern_);
    if (echo_) line_.Answer(QByteArray(1, c), switch_ms_);
  }
}

}  // namespace sim
