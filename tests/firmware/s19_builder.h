#pragma once

#include <QByteArray>
#include <QList>

// Writes S-records the way a build toolchain does, for test images.
namespace kym::test {

inline QByteArray SRecord(char type, quint32 address, const QByteArray& data) {
  const int address_bytes = (type == '2' || type == '6' || type == '8') ? 3
                            : (type == '3' || type == '7')              ? 4
                                                                        : 2;
  QByteArray body;
  body.append(char(data.size() + address_bytes + 1));
  for (int i = address_bytes - 1; i >= 0; --i) body.append(char((address >> (8 * i)) & 0xFF));
  body.append(data);
  quint8 sum = 0;
  for (char c : body) sum += quint8(c);
  body.append(char(~sum));
  return "S" + QByteArray(1, type) + body.toHex().toUpper();
}

inline QByteArray Filled(int size, int first) {
  QByteArray data(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) data[i] = char((first + i) & 0xFF);
  return data;
}

// An S19 text: an S0 header, the given record lines, CR LF line ends.
inline QByteArray S19(const QList<QByteArray>& records) {
  QByteArray text = SRecord('0', 0, "test") + "\r\n";
  for (const QByteArray& r : records) text += r + "\r\n";
  return text;
}

// `s19` with one 32-byte S2 record at 8000 of each of `pages` put in front of its S9 line.
inline QByteArray WithPagedRecords(QByteArray s19, const QList<int>& pages) {
  QByteArray paged;
  for (int page : pages) {
    paged += SRecord('2', quint32(page) << 16 | 0x8000, Filled(32, page)) + "\r\n";
  }
  return s19.insert(s19.indexOf("S9"), paged);
}

}  // namespace kym::test
