/*
 * Simulates the module behind the monitor's communication port, in one of three kinds chosen by
 * SetKind. Caret commands from KymDevice arrive in OnCommand, where ^^^SYSBR1 turns bridge mode
 * on. Raw bytes from the Monitor arrive in OnBytes, which watches for the five-lone-"A" exit
 * pattern and passes the rest to the handler of the current kind; the kWiFly handler only gets
 * bytes while bridged. Received lines are appended to conversation_ through Record, and module
 * replies go out through Say, which the silent fault mutes. AddModuleOptions and
 * ApplyModuleOptions turn command-line options into calls on a Modules object.
 */
#include "sim/modules.h"

#include <QTimer>

namespace sim {
namespace {

// The WiFly takes one-letter abbreviations for the words of its "set" and "get" lines.
QByteArray Expand(const QByteArray& first, const QByteArray& word) {
  // The table is keyed by the already expanded first word, so an abbreviation only expands within
  // its own group; a first word without a table, such as "opt", leaves every word as it is.
  static const QMap<QByteArray, QMap<QByteArray, QByteArray>> kWords = {
      {"uart", {{"b", "baud"}, {"f", "flow"}, {"m", "mode"}}},
      {"comm",
       {{"i", "idle"},
        {"o", "open"},
        {"c", "close"},
        {"r", "remote"},
        {"t", "time"},
        {"s", "size"}}},
      {"sys",
       {{"p", "printlvl"},
        {"s", "sleep"},
        {"w", "wake"},
        {"t", "trigger"},
        {"autocon", "autoconn"}}},
      {"wlan",
       {{"r", "rate"},
        {"c", "channel"},
        {"j", "join"},
        {"s", "ssid"},
        {"p", "phrase"},
        {"a", "auth"},
        {"l", "linkmon"}}},
      {"ftp", {{"a", "address"}, {"u", "user"}, {"p", "pass"}, {"d", "dir"}}},
      {"ip", {{"a", "address"}, {"h", "host"}, {"r", "remote"}, {"flag", "flags"}}},
  };
  // An unknown group gives an empty inner map and an unknown word falls back to itself, so
  // Expand("wlan", "s") is "ssid" while Expand("uart", "s") stays "s".
  return kWords.value(first).value(word, word);
}

// Builds the settings key for a list of words: the first word expanded to its group name, the rest
// expanded within that group, joined by single spaces, so {"w", "s"} gives "wlan ssid". An empty
// list gives an empty key.
QByteArray KeyOf(const QList<QByteArray>& words) {
  static const QMap<QByteArray, QByteArray> kFirst = {
      {"u", "uart"}, {"c", "comm"}, {"com", "comm"}, {"w", "wlan"}, {"b", "broadcast"},
      {"s", "sys"},  {"i", "ip"},   {"o", "opt"},    {"f", "ftp"},  {"d", "dns"}};
  if (words.isEmpty()) return {};
  const QByteArray first = kFirst.value(words[0], words[0]);
  QByteArray key = first;
  for (qsizetype i = 1; i < words.size(); ++i) key += ' ' + Expand(first, words[i]);
  return key;
}

// Splits on spaces and drops the empty pieces, so a run of spaces counts as one separator; other
// whitespace stays inside words.
QList<QByteArray> Words(const QByteArray& line) {
  QList<QByteArray> words;
  for (const QByteArray& w : line.split(' ')) {
    if (!w.isEmpty()) words.append(w);
  }
  return words;
}

// The lone "A" that make the monitor leave bridge mode, and the pauses before each.
constexpr int kExitPausesMs[] = {1550, 1550, 750, 750};

}  // namespace

Modules::Modules(Monitor& monitor, KymDevice& device, QObject* parent)
    : QObject(parent), monitor_(monitor), device_(device) {
  current_ = {{"uart baud", QByteArray::number(kFactoryBaud)}};
  // The saved "config" profile starts as a copy of the factory settings, so a reboot before any
  // save restores the factory UART speed.
  profiles_["config"] = current_;
  // Both paths are needed because bridge mode is entered by a parsed command but left by raw
  // bytes.
  connect(&device_, &KymDevice::CommandReceived, this, &Modules::OnCommand);
  connect(&monitor_, &Monitor::BytesReceived, this, &Modules::OnBytes);
}

void Modules::SetDelays(int reboot_ms, int join_ms, int ftp_ms) {
  reboot_ms_ = reboot_ms;
  join_ms_ = join_ms;
  ftp_ms_ = ftp_ms;
}

void Modules::Record(const QByteArray& entry) {
  conversation_.append(entry);
  emit LineReceived(entry);
}

// Module replies pass here, so the silent fault mutes the module alone: OnCommand answers through
// the monitor directly and keeps answering.
void Modules::Say(const QByteArray& text, int delay_ms) {
  if (silent_) return;
  monitor_.Answer(text, delay_ms);
}

void Modules::OnCommand(const Command& command) {
  // Commands in any other frame are ignored without being recorded.
  if (command.frame != Command::Frame::kCaret) return;
  Record("monitor ^^^" + command.group + command.code + command.argument);
  if (command.group == "SYS" && command.code == "BR1") {
    bridge_ = true;
    // The next chunk OnBytes sees is discarded, and any earlier partial exit pattern is forgotten.
    skip_chunk_ = true;
    a_times_.clear();
    device_.StopRealtime();
    // The hold set here is released when the exit pattern completes in OnBytes.
    device_.SetLinkHeld(true);
    monitor_.Answer("Bridge Mode\r\n");
  } else if (command.group == "SYS" && command.code == "OFF") {
    monitor_.Answer("OFF\r\n");
  } else if (command.group == "SYS" && command.code == "GSN") {
    monitor_.Answer("OK\r\n");
  } else if (command.group == "SYS" && command.code == "RBC") {
    monitor_.Answer("Reboot\r\n");
  }
}

// Counts consecutive chunks that are exactly "A": any other chunk, including "AA", restarts the
// count, and the fifth lone "A" returns true. In strict mode each gap must lie between 80% of its
// entry in kExitPausesMs and that entry plus one second; for the second "A" that is 1240 to 2550
// ms. A gap outside the window keeps only the latest "A" as a new first one.
bool Modules::ExitPattern(const QByteArray& bytes) {
  if (bytes != "A") {
    a_times_.clear();
    return false;
  }
  a_times_.append(monitor_.ElapsedMs());
  if (strict_exit_ && a_times_.size() > 1) {
    const int n = int(a_times_.size());
    const qint64 gap = a_times_[n - 1] - a_times_[n - 2];
    // With n timestamps the newest gap is the (n-1)th, so the index runs from 0 to 3 as n goes
    // from 2 to 5.
    const int want = kExitPausesMs[n - 2];
    if (gap < want * 8 / 10 || gap > want + 1000) a_times_ = {a_times_.last()};
  }
  return a_times_.size() == 5;
}

void Modules::OnBytes(const QByteArray& bytes) {
  // std::exchange clears the flag while testing it, so exactly one chunk is skipped per bridge
  // entry.
  if (std::exchange(skip_chunk_, false)) return;
  if (bridge_) {
    if (ExitPattern(bytes)) {
      bridge_ = false;
      a_times_.clear();
      line_.clear();
      data_tail_.clear();
      device_.SetLinkHeld(false);
      Record("monitor exit bridge");
      return;
    }
    if (bytes == "A") return;  // part of the exit pattern, not for the module
  }
  // kHf and kWiznet bytes are handled in and out of bridge mode.
  switch (kind_) {
    case Kind::kWiFly:
      if (bridge_) WiFlyBytes(bytes);
      break;
    case Kind::kHf:
      HfBytes(bytes);
      break;
    case Kind::kWiznet:
      WiznetBytes(bytes);
      break;
  }
}

// --- WiFly --------------------------------------------------------------------------------

void Modules::WiFlyBytes(const QByteArray& bytes) {
  // Bytes arriving while rebooting_ is set are dropped until the reboot timer fires.
  if (rebooting_) return;
  // A line speed of 0 means TCP and skips the check; on a pty, a chunk sent at any speed other
  // than the current UART speed is recorded as lost and dropped whole.
  if (check_speed_) {
    const int speed = monitor_.LineSpeed();
    if (speed != 0 && speed != UartBaud()) {
      Record("wifly lost " + QByteArray::number(bytes.size()) + " bytes at " +
             QByteArray::number(speed));
      return;
    }
  }
  for (char c : bytes) {
    if (!cmd_mode_) {
      // Only the last three data bytes are kept, so "$$$" is found even when split across chunks,
      // such as "a$" followed by "$$".
      data_tail_ = (data_tail_ + c).right(3);
      if (data_tail_ == "$$$") {
        data_tail_.clear();
        cmd_mode_ = true;
        line_.clear();
        Record("wifly $$$");
        Say("CMD\r\n");
      }
      continue;
    }
    if (c == '\n') continue;
    if (c != '\r') {
      line_ += c;
      // In command mode a line that is exactly "$$$" so far is answered again with CMD and
      // discarded instead of being run.
      if (line_.endsWith("$$$") && line_.size() == 3) {
        line_.clear();
        Record("wifly $$$");
        Say("CMD\r\n");
      }
      continue;
    }
    // CR ends a line and LF is skipped above, so both CR and CRLF endings work.
    const QByteArray line = std::exchange(line_, {}).trimmed();
    if (!line.isEmpty()) WiFlyLine(line);
    // After a reboot command the rest of the chunk is dropped, the same as bytes that arrive while
    // rebooting.
    if (rebooting_) break;
  }
}

void Modules::WiFlyLine(const QByteArray& line) {
  Record("wifly " + line);
  Say(line + "\r\n");  // the module echoes what it is given
  // The echo goes out first, and the fail fault is matched against the whole line before any
  // parsing.
  if (!fail_text_.isEmpty() && line.contains(fail_text_)) {
    Say("ERR: Bad Args\r\n");
    return;
  }
  const QList<QByteArray> words = Words(line);
  const QByteArray verb = words.value(0);
  if (verb == "set") {
    // A set line needs a key word and a value after the verb; the last word is the value, so "set
    // wlan ssid home" stores "home" under "wlan ssid", and only the last word of a spaced value is
    // kept.
    if (words.size() < 3) {
      Say("ERR: Bad Args\r\n");
      return;
    }
    current_[KeyOf(words.mid(1, words.size() - 2))] = words.last();
    Say("AOK\r\n");
  } else if (verb == "get") {
    // The full dump lists current_ in QMap key order, one key=value line each; any other argument
    // is looked up as a key, and a missing key answers "key=" with nothing after it.
    if (words.size() == 2 && (words[1] == "e" || words[1] == "everything")) {
      QByteArray all;
      for (auto it = current_.cbegin(); it != current_.cend(); ++it) {
        all += it.key() + '=' + it.value() + "\r\n";
      }
      Say(all);
    } else {
      const QByteArray key = KeyOf(words.mid(1));
      Say(key + '=' + current_.value(key) + "\r\n");
    }
  } else if (verb == "save") {
    // Without a name the profile is "config", the one Reboot restores.
    const QByteArray name = words.value(1, "config");
    // saves_since_update_ stays -1 until an ftp update sets it to 0, then counts every save. When
    // an update has armed the fault, the second save answers Bad Config, stores nothing and
    // disarms.
    if (saves_since_update_ >= 0) ++saves_since_update_;
    if (bad_config_armed_ && saves_since_update_ == 2) {
      bad_config_armed_ = false;
      Say("Bad Config\r\n");
      return;
    }
    profiles_[name] = current_;
    Say("Storing in " + name + "\r\n");
  } else if (verb == "reboot") {
    Say("*Reboot*\r\n");
    Reboot();
  } else if (verb == "join") {
    Say("Auto-Assoc " + current_.value("wlan ssid") + " chan=0 mode=MIXED\r\nAssociated!\r\n",
        join_ms_);
  } else if (verb == "ftp" && (words.value(1) == "u" || words.value(1) == "update")) {
    // An update needs an ftp address in the current settings; firmware_ takes the word after
    // update, empty when none is given.
    if (current_.value("ftp address").isEmpty()) {
      Say("ERR: no FTP host\r\n");
      return;
    }
    firmware_ = words.value(2);
    saves_since_update_ = 0;
    // Each update while bad_config_updates_ is above zero uses one up and arms the Bad Config
    // answer for the saves that follow.
    if (bad_config_updates_ > 0) {
      --bad_config_updates_;
      bad_config_armed_ = true;
    }
    Say("FTP connecting to " + current_.value("ftp address") + "\r\nUPDATE OK\r\n", ftp_ms_);
  } else if (verb == "ftp" && words.value(1) == "upload") {
    Say("FTP OK.\r\n", ftp_ms_);
  } else if (verb == "factory") {
    // The module's defaults point at its vendor's FTP server; here the FTP settings stand
    // in for them and survive, so an update can be repeated after a reset.
    Settings defaults = {{"uart baud", QByteArray::number(kFactoryBaud)}};
    for (const char* key : {"ftp address", "ftp user", "ftp pass"}) {
      if (current_.contains(key)) defaults[key] = current_.value(key);
    }
    current_ = defaults;
    // The defaults are stored as the config profile at once, so the next reboot keeps them without
    // a save; uart_baud_ does not change until that reboot.
    profiles_["config"] = current_;
    Say("Set Factory Defaults\r\n");
  } else if (verb == "exit") {
    // Only command mode ends; data bytes are watched for "$$$" again.
    cmd_mode_ = false;
    Say("EXIT\r\n");
  } else {
    Say("ERR: ?-Cmd\r\n");
  }
}

// Clearing cmd_mode_ and the partial line leaves the module in data mode after *READY*, needing a
// new "$$$".
void Modules::Reboot() {
  cmd_mode_ = false;
  rebooting_ = true;
  line_.clear();
  data_tail_.clear();
  // The timer is tied to this object, so it does not fire after it is destroyed. On firing,
  // current_ is reloaded from the saved config profile, so settings set but not saved are lost.
  QTimer::singleShot(reboot_ms_, this, [this] {
    rebooting_ = false;
    current_ = profiles_.value("config");
    if (!current_.contains("uart baud")) current_["uart baud"] = QByteArray::number(kFactoryBaud);
    // A new UART speed takes effect only now, after save and reboot.
    uart_baud_ = current_.value("uart baud").toInt();
    // A non-numeric saved speed makes toInt give 0, which like any non-positive value falls back
    // to kFactoryBaud.
    if (uart_baud_ <= 0) uart_baud_ = kFactoryBaud;
    Say("*READY*\r\n");
  });
}

// --- HF -----------------------------------------------------------------------------------

void Modules::HfBytes(const QByteArray& bytes) {
  hf_buffer_ += bytes;
  // Outside AT mode "+++" is answered with "a", and an "a" from the tool after that enters AT
  // mode.
  if (!hf_at_) {
    if (hf_buffer_.contains("+++")) {
      Record("hf +++");
      hf_plus_ = true;
      hf_buffer_.clear();
      Say("a");
      return;
    }
    if (hf_plus_ && hf_buffer_.contains('a')) {
      Record("hf a");
      hf_plus_ = false;
      hf_at_ = true;
      // Bytes after the "a" in the same chunk are dropped with the buffer.
      hf_buffer_.clear();
      Say("+ok\r\n");
    }
    // Keeping the last three bytes lets "+++" split across chunks still be found.
    hf_buffer_ = hf_buffer_.right(3);
    return;
  }
  qsizetype cr;
  // Complete CR-ended lines are taken one at a time and trimmed, so an LF on either side is
  // ignored; an unfinished line stays buffered for the next chunk.
  while ((cr = hf_buffer_.indexOf('\r')) >= 0) {
    const QByteArray line = hf_buffer_.left(cr).trimmed();
    hf_buffer_.remove(0, cr + 1);
    if (line.isEmpty()) continue;
    Record("hf " + line);
    if (!fail_text_.isEmpty() && line.contains(fail_text_)) {
      Say("+ERR=-2\r\n\r\n");
    } else if (line.toUpper().startsWith("AT+Z")) {
      hf_at_ = false;
      Say("+ok\r\n\r\n");
    } else if (line.toUpper().startsWith("AT+")) {
      Say("+ok\r\n\r\n");
    } else {
      Say("+ERR=-1\r\n\r\n");
    }
  }
}

// --- WIZnet -------------------------------------------------------------------------------

void Modules::WiznetBytes(const QByteArray& bytes) {
  // Outside command mode only the last three bytes are kept, so "@@@" split across chunks still
  // enters it. In command mode a '<' starts a new bracketed command and cancels any
  // acknowledgement still owed; bytes outside brackets are ignored, and a '>' records the command
  // and owes one "<S>" for the next CR.
  for (char c : bytes) {
    if (!wiz_cmd_) {
      wiz_buffer_ = (wiz_buffer_ + c).right(3);
      if (wiz_buffer_ == "@@@") {
        Record("wiznet @@@");
        wiz_cmd_ = true;
        wiz_buffer_.clear();
        Say("<E>");
      }
      continue;
    }
    if (c == '<') {
      wiz_buffer_ = "<";
      wiz_ack_due_ = false;
    } else if (c == '\r') {
      // A bracketed command is acknowledged once its CR is in.
      if (std::exchange(wiz_ack_due_, false)) Say("<S>");
    } else if (!wiz_buffer_.isEmpty()) {
      wiz_buffer_ += c;
      if (c == '>') {
        Record("wiznet " + wiz_buffer_);
        wiz_buffer_.clear();
        wiz_ack_due_ = true;
      }
    }
  }
}

// --- options ------------------------------------------------------------------------------

void AddModuleOptions(QCommandLineParser& parser) {
  parser.addOption({QStringLiteral("module"),
                    QStringLiteral("Module on the communication port: wifly (default), hf, "
                                   "wiznet."),
                    QStringLiteral("KIND"), QStringLiteral("wifly")});
  parser.addOption({QStringLiteral("module-delay-ms"),
                    QStringLiteral("WiFly reboot, join and FTP times (default 500,1500,3000)."),
                    QStringLiteral("R,J,F"), QStringLiteral("500,1500,3000")});
  // This option has no default, so no fault is applied unless it is given.
  parser.addOption({QStringLiteral("module-fault"),
                    QStringLiteral("silent, fail-line:TEXT or bad-config:N."),
                    QStringLiteral("FAULT")});
}

// Checks run in order and each accepted setting is applied at once, so a bad delay or fault leaves
// the module kind already set. Omitting --module gives "wifly", which calls no SetKind and keeps
// the kind already set.
QString ApplyModuleOptions(const QCommandLineParser& parser, Modules& modules) {
  const QString kind = parser.value(QStringLiteral("module"));
  if (kind == QLatin1String("hf")) {
    modules.SetKind(Modules::Kind::kHf);
  } else if (kind == QLatin1String("wiznet")) {
    modules.SetKind(Modules::Kind::kWiznet);
  } else if (kind != QLatin1String("wifly")) {
    return QStringLiteral("--module takes wifly, hf or wiznet");
  }
  // The delays must be exactly three comma-separated non-negative integers, such as
  // "500,1500,3000"; "500,1500" and "500,-1,3000" are rejected.
  const QStringList delays = parser.value(QStringLiteral("module-delay-ms")).split(u',');
  bool ok[3] = {false, false, false};
  if (delays.size() != 3) return QStringLiteral("bad --module-delay-ms");
  const int r = delays[0].toInt(&ok[0]);
  const int j = delays[1].toInt(&ok[1]);
  const int f = delays[2].toInt(&ok[2]);
  if (!ok[0] || !ok[1] || !ok[2] || r < 0 || j < 0 || f < 0) {
    return QStringLiteral("bad --module-delay-ms");
  }
  modules.SetDelays(r, j, f);
  if (parser.isSet(QStringLiteral("module-fault"))) {
    const QString fault = parser.value(QStringLiteral("module-fault"));
    if (fault == QLatin1String("silent")) {
      modules.SetSilent(true);
    } else if (fault.startsWith(QLatin1String("fail-line:"))) {
      // mid(10) skips "fail-line:"; an empty text leaves no fault in force, since both checks skip
      // an empty fail_text_.
      modules.FailLinesContaining(fault.mid(10).toLatin1());
    } else if (fault.startsWith(QLatin1String("bad-config:"))) {
      bool n_ok = false;
      // mid(11) skips "bad-config:"; "bad-config:2" arms the Bad Config answer after each of the
      // next two updates.
      const int n = fault.mid(11).toInt(&n_ok);
      if (!n_ok || n < 0) return QStringLiteral("bad --module-fault");
      modules.SetBadConfigUpdates(n);
    } else {
      return QStringLiteral("bad --module-fault");
    }
  }
  return {};
}

}  // namespace sim
