#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <utility>

#include "realtime/realtime_values.h"

namespace kym::collect {

// The values of one accepted packet as a JSON object, numbers as numbers: what a monitor's
// "state" message carries. `channels` is how many channels the packet holds (48 or 32).
QByteArray StateJson(const RealtimeValues& values, const QByteArray& serial, const QDateTime& at,
                     int channels);

// "2026-12-13T22:39:07+01:00": the time of reception with the local offset.
QByteArray IsoTimeWithOffset(const QDateTime& at);

// Home Assistant's discovery messages for one monitor: (topic, retained config) pairs for the
// line voltage and every channel's power and energy.
QList<std::pair<QByteArray, QByteArray>> DiscoveryMessages(const QByteArray& prefix,
                                                           const QByteArray& serial, int channels);

}  // namespace kym::collect
