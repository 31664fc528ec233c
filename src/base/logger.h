// The structured key=value logger. One line per record, written with a single
// write under a lock, so lines of concurrent threads never interleave:
//
//   time=2025-03-01T14:05:09.040+01:00 level=INFO msg="velandra iniciado" salida=/srv/g
//
//   log.Info("velandra iniciado", {{"salida", dir}, {"render", 5min}});
//   log.Warn("fallo", {{"if", name}, {"err", error}});
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace velandra::base {
class TimeZone;
}

namespace velandra::base {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

std::string_view LevelName(Level level);

// One attribute value: text, integer, flag, duration or error. Integers are
// int64_t; only unsigned values beyond its range are kept as uint64_t.
using AttrValue = std::variant<std::string, int64_t, bool, Duration, Error, uint64_t>;

struct Attr {
  Attr(std::string k, std::string v) : Key(std::move(k)), Value(std::move(v)) {}
  Attr(std::string k, std::string_view v) : Key(std::move(k)), Value(std::string(v)) {}
  Attr(std::string k, const char* v) : Key(std::move(k)), Value(std::string(v)) {}
  Attr(std::string k, bool v) : Key(std::move(k)), Value(v) {}
  Attr(std::string k, int v) : Key(std::move(k)), Value(int64_t{v}) {}
  Attr(std::string k, long v) : Key(std::move(k)), Value(int64_t{v}) {}
  Attr(std::string k, long long v) : Key(std::move(k)), Value(int64_t{v}) {}
  Attr(std::string k, unsigned v) : Key(std::move(k)), Value(int64_t{v}) {}
  Attr(std::string k, unsigned long v) : Key(std::move(k)), Value(integer(v)) {}
  Attr(std::string k, unsigned long long v) : Key(std::move(k)), Value(integer(v)) {}
  template <typename Rep, typename Period>
  Attr(std::string k, std::chrono::duration<Rep, Period> v)
      : Key(std::move(k)), Value(std::chrono::duration_cast<Duration>(v)) {}
  Attr(std::string k, Error v) : Key(std::move(k)), Value(std::move(v)) {}

  std::string Key;
  AttrValue Value;

 private:
  // A byte counter near 2^64 must not be written as a negative number.
  static AttrValue integer(unsigned long long v) {
    if (v > static_cast<unsigned long long>(INT64_MAX)) return static_cast<uint64_t>(v);
    return static_cast<int64_t>(v);
  }
};

// The value as the log line writes it: text and errors bare or quoted,
// integers in decimal, flags true/false, durations in duration notation.
std::string FormatValue(const AttrValue& value);

struct Record {
  base::Time Time;
  base::Level Level;
  std::string Message;
  std::vector<Attr> Attrs;
};

// Where finished lines go. `line` ends with a line feed.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const Record& record, std::string_view line) = 0;
};

// The kernel-style prefix that journald reads as a line's priority:
// "<3>" ERROR, "<4>" WARN, "<6>" INFO, "<7>" DEBUG.
std::string_view JournalPriority(Level level);

// Whether descriptor `fd` is the stream systemd connected to its journal:
// `journalStream`, the value of JOURNAL_STREAM, names that stream's device
// and inode as "DEV:INODE" in decimal. Null or malformed is no.
bool IsJournalStream(int fd, const char* journalStream);

// Writes each line to a file descriptor with one write(2); with
// `priorities`, each starts with its record's JournalPriority.
class FdSink : public LogSink {
 public:
  explicit FdSink(int fd, bool priorities = false) : fd_(fd), priorities_(priorities) {}
  void Write(const Record& record, std::string_view line) override;

 private:
  int fd_;
  bool priorities_;
};

// Keeps every record and line; for tests.
class MemorySink : public LogSink {
 public:
  void Write(const Record& record, std::string_view line) override;
  std::vector<Record> Records() const;
  std::vector<std::string> Lines() const;
  // The records with this message, in order.
  std::vector<Record> Find(std::string_view message) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
  std::vector<std::string> lines_;
};

class Logger {
 public:
  // Lines carry the local time of `zone` (the host's zone, as the C library
  // reads TZ and /etc/localtime, when null); records
  // below `minLevel` are dropped. A null sink discards everything.
  Logger(std::shared_ptr<LogSink> sink, Level minLevel = Level::Info,
         const base::TimeZone* zone = nullptr);

  // The process logger: standard error, INFO and above, host time zone; each
  // line with its priority for the journal when standard error is the
  // journal's stream, else exactly as Format writes it.
  static std::shared_ptr<Logger> ToStderr();
  // A logger that writes nothing.
  static std::shared_ptr<Logger> Discard();

  void Log(Level level, std::string_view message, std::initializer_list<Attr> attrs = {});
  void Log(Level level, std::string_view message, std::vector<Attr> attrs);
  void Debug(std::string_view message, std::initializer_list<Attr> attrs = {}) {
    Log(Level::Debug, message, attrs);
  }
  void Info(std::string_view message, std::initializer_list<Attr> attrs = {}) {
    Log(Level::Info, message, attrs);
  }
  void Warn(std::string_view message, std::initializer_list<Attr> attrs = {}) {
    Log(Level::Warn, message, attrs);
  }
  void Error(std::string_view message, std::initializer_list<Attr> attrs = {}) {
    Log(Level::Error, message, attrs);
  }

  bool Enabled(Level level) const { return sink_ && level >= minLevel_; }

  // The full line of a record, line feed included.
  std::string Format(const Record& record) const;

 private:
  std::shared_ptr<LogSink> sink_;
  Level minLevel_;
  const base::TimeZone* zone_;
  std::mutex mu_;
};

using LoggerPtr = std::shared_ptr<Logger>;

// "2025-03-01T14:05:09.040+01:00" (or "...Z" at offset zero) in `zone`, or
// in the host's zone when null.
std::string FormatLogTime(Time t, const base::TimeZone* zone);

}  // namespace velandra::base
