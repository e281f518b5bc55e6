#pragma once

#include <QObject>
#include <QString>

namespace kym {

// The text of a box that operations write to (terminal box, logs, status lines).
// Capped, so that days of streaming cannot eat memory: past the cap the oldest half goes.
class TextModel : public QObject {
  Q_OBJECT
 public:
  static constexpr qsizetype kDefaultCap = 64 * 1024;

  explicit TextModel(qsizetype cap = kDefaultCap, QObject* parent = nullptr);

  void Append(const QString& piece);
  void Set(const QString& text);
  void Clear() { Set(QString()); }
  const QString& Text() const { return text_; }
  qsizetype Cap() const { return cap_; }

 signals:
  void Appended(const QString& piece);
  // The whole text changed (set, cleared or trimmed at the cap).
  void Reset(const QString& text);

 private:
  QString text_;
  qsizetype cap_;
};

enum class BoxColour { kDefault, kWhite, kBlack, kYellow, kBlue, kGreen, kRed };

// A one-line status box: its text and colours.
class StatusModel : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  void SetText(const QString& text);
  void SetColours(BoxColour text, BoxColour background);
  const QString& Text() const { return text_; }
  BoxColour Foreground() const { return fg_; }
  BoxColour Background() const { return bg_; }

 signals:
  void Changed();

 private:
  QString text_;
  BoxColour fg_ = BoxColour::kDefault;
  BoxColour bg_ = BoxColour::kDefault;
};

}  // namespace kym
