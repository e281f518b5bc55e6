// How far the real-time road outruns the line: bytes per second through the stream
// parser and the decoders for 625-byte packets, per-packet CPU with the CSV line appended
// to a file, and the resident memory before and after a million packets. Figures are
// multiples of the 115200-baud line rate (11 520 bytes per second).
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "realtime/csv_log.h"
#include "realtime/packet_decoder.h"
#include "realtime/realtime_values.h"
#include "realtime/stream_parser.h"

namespace {

// 115200 baud at 10 bits per byte on the line.
constexpr double kLineRate = 11520.0;
// 1000 packets of 625 bytes make a 625 000-byte stream.
constexpr int kDistinctPackets = 1000;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long RssKb() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  // The second field of /proc/self/statm counts resident pages, and the code takes each page as 4
  // kB. It returns 0 when the file can't be read.
  return fields.size() > 1 ? fields[1].toLong() * 4 : 0;
}

void Put(QByteArray& p, int at, quint64 value, int width) {  // little-endian, 1-based
  // Put(p, 586, v, 3) writes the low three bytes of v to p[585..587], lowest byte first.
  for (int i = 0; i < width; ++i) p[at - 1 + i] = char(value >> (8 * i));
}

// A stream of checked 48-channel packets, ten seconds apart, every channel loaded.
QByteArray BuildStream() {
  QByteArray stream;
  for (int k = 1; k <= kDistinctPackets; ++k) {
    QByteArray p(625, '\0');
    p[0] = char(0xFE);
    p[1] = char(0xFF);
    p[2] = 0x05;
    p[3] = char(2304 >> 8);
    p[4] = char(2304 & 0xFF);
    for (int n = 0; n < 48; ++n) {
      // Channel n's 5-byte value starts at 1-based offset 6+5n. For k=1, channel 0 holds 1000 and
      // channel 47 holds 24500; k=1000 reaches 24 500 000, which still fits in 5 bytes.
      Put(p, 6 + 5 * n, quint64(k) * 10 * (100 + 50 * n), 5);
      Put(p, 490 + 2 * n, 100 + n, 2);
    }
    Put(p, 586, quint64(k) * 10, 3);
    Put(p, 589 + 3, quint64(k) * 7, 3);
    quint32 sum = 0;
    for (int i = 0; i < 624; ++i) sum += uchar(p[i]);
    // The last byte holds the low byte of the sum of the other 624 bytes.
    p[624] = char(sum);
    stream += p;
  }
  return stream;
}

// Member order matters: values is declared before decoder, which is built on it. The parser
// reports packets back through this object.
struct Road final : kym::StreamParser::Decoders, kym::PacketDecoder::Hooks {
  kym::RealtimeValues values;
  kym::PacketDecoder decoder{values, *this};
  kym::StreamParser parser{*this};
  kym::CsvLog* csv = nullptr;
  bool build_line = false;
  qint64 accepted = 0;
  qint64 line_bytes = 0;
  // The time is taken once, so every line carries the same timestamp.
  QDateTime now = QDateTime::currentDateTime();

  void DisplayKYMData(const kym::StreamParser::Packet& p, int length) override {
    // Only packets the decoder accepts are counted or turned into CSV lines.
    if (decoder.DisplayKYMData(p, length) != kym::PacketDecoder::Outcome::kAccepted) return;
    ++accepted;
    if (!build_line) return;
    QByteArray line = kym::CsvLog::DataLine(values, now);
    line_bytes += line.size();
    if (csv) csv->Append(std::move(line));
  }
  void DisplayDataZAZ(const kym::StreamParser::Packet& p, int length) override {
    decoder.DisplayDataZAZ(p, length);
  }
  // These are empty, so no acknowledgement or sound is produced.
  void SendAcknowledge() override {}
  void Beep() override {}

  void Feed(const QByteArray& bytes) {
    // Feeds the parser one byte at a time, as a port would deliver them.
    for (char c : bytes) parser.ProcessByte(static_cast<quint8>(c));
  }
};

// Feeds `rounds` copies of the stream; returns CPU seconds.
double Run(Road& road, const QByteArray& stream, int rounds) {
  const double start = CpuSeconds();
  for (int r = 0; r < rounds; ++r) road.Feed(stream);
  return CpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QByteArray stream = BuildStream();
  const double stream_bytes = double(stream.size());

  {
    Road road;
    const int rounds = 40;
    const double cpu = Run(road, stream, rounds);
    // Bytes per CPU second over 40 copies of the stream.
    const double rate = stream_bytes * rounds / cpu;
    std::printf("parse + decode, 625-byte packets: %.1f MB/s = %.0f x line rate (%lld packets)\n",
                rate / 1e6, rate / kLineRate, static_cast<long long>(road.accepted));
  }
  {
    Road road;
    road.build_line = true;
    const int rounds = 10;
    const double cpu = Run(road, stream, rounds);
    const double per_packet = cpu / double(road.accepted);
    std::printf("parse + decode + CSV line built: %.1f us/packet = %.0f x line rate\n",
                per_packet * 1e6, (625.0 / per_packet) / kLineRate);
  }
  {
    QTemporaryDir dir;
    kym::CsvLog csv;
    csv.Create(dir.filePath(QStringLiteral("bench.csv")));
    Road road;
    road.build_line = true;
    road.csv = &csv;
    const int rounds = 5;
    const double cpu = Run(road, stream, rounds);
    const double per_packet = cpu / double(road.accepted);
    std::printf(
        "... and appended (open, write, close per line): %.1f us/packet = %.0f x line rate;"
        " at line rate that is %.3f%% of one core\n",
        per_packet * 1e6, (625.0 / per_packet) / kLineRate,
        per_packet * (kLineRate / 625.0) * 100.0);
  }
  {
    Road road;
    road.build_line = true;
    // One round runs first, so memory taken on the first pass counts in the before figure and only
    // later growth shows.
    Run(road, stream, 1);
    const long before = RssKb();
    const int rounds = 1000;  // 10^6 packets
    const double cpu = Run(road, stream, rounds);
    const long after = RssKb();
    std::printf(
        "10^6 packets (with CSV lines built) in %.1f s CPU: RSS %ld kB before, %ld kB after\n", cpu,
        before, after);
  }
  return 0;
}
