#include "base/logger.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>

#include "base/duration.h"
#include "base/quote.h"
#include "base/zone.h"

namespace velandra::base {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

std::string FormatValue(const AttrValue& value) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return QuoteIfNeeded(s); }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(Duration d) const { return FormatDuration(d); }
    std::string operator()(const Error& e) const { return QuoteIfNeeded(e.Message()); }
  };
  return std::visit(Visitor{}, value);
}

namespace {

struct LocalParts {
  std::chrono::year_month_day Ymd;
  std::chrono::hh_mm_ss<std::chrono::milliseconds> Hms;
  std::chrono::seconds Offset;
};

LocalParts splitLocal(std::chrono::sys_time<std::chrono::milliseconds> t,
                      std::chrono::seconds offset) {
  auto local = t + offset;
  auto day = std::chrono::floor<std::chrono::days>(local);
  return {std::chrono::year_month_day{day},
          std::chrono::hh_mm_ss<std::chrono::milliseconds>{local - day}, offset};
}

// The host's offset as the C library sees it, so TZ and /etc/localtime count
// exactly as for every other program, and a host without zone data still logs.
std::chrono::seconds hostOffset(std::chrono::sys_seconds t) {
  time_t secs = static_cast<time_t>(t.time_since_epoch().count());
  tm parts{};
  if (::localtime_r(&secs, &parts) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(parts.tm_gmtoff);
}

}  // namespace

std::string FormatLogTime(Time t, const base::TimeZone* zone) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  auto offset = zone == nullptr ? hostOffset(secs) : zone->InfoAt(secs).Offset;
  LocalParts p = splitLocal(ms, offset);
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}",
                  static_cast<int>(p.Ymd.year()), static_cast<unsigned>(p.Ymd.month()),
                  static_cast<unsigned>(p.Ymd.day()), p.Hms.hours().count(),
                  p.Hms.minutes().count(), p.Hms.seconds().count(), p.Hms.subseconds().count());
  auto offsetMin = std::chrono::duration_cast<std::chrono::minutes>(offset).count();
  if (offset == std::chrono::seconds::zero()) {
    out += 'Z';
  } else {
    char sign = offsetMin < 0 ? '-' : '+';
    if (offsetMin < 0) offsetMin = -offsetMin;
    out += fmt::format("{}{:02d}:{:02d}", sign, offsetMin / 60, offsetMin % 60);
  }
  return out;
}

std::string_view JournalPriority(Level level) {
  switch (level) {
    case Level::Debug:
      return "<7>";
    case Level::Info:
      return "<6>";
    case Level::Warn:
      return "<4>";
    case Level::Error:
      return "<3>";
  }
  return "<6>";
}

bool IsJournalStream(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  std::string_view text(journalStream);
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  auto number = [](std::string_view digits, uint64_t& v) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  };
  uint64_t dev = 0, ino = 0;
  if (!number(text.substr(0, colon), dev) || !number(text.substr(colon + 1), ino)) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev &&
         static_cast<uint64_t>(st.st_ino) == ino;
}

void FdSink::Write(const Record& record, std::string_view line) {
  std::string prefixed;
  if (priorities_) {
    prefixed = JournalPriority(record.Level);
    prefixed += line;
    line = prefixed;
  }
  // One write per line; a short write is finished rather than interleaved.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void MemorySink::Write(const Record& record, std::string_view line) {
  std::lock_guard lock(mu_);
  records_.push_back(record);
  lines_.emplace_back(line);
}

std::vector<Record> MemorySink::Records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<Record> MemorySink::Find(std::string_view message) const {
  std::lock_guard lock(mu_);
  std::vector<Record> out;
  for (const auto& r : records_) {
    if (r.Message == message) out.push_back(r);
  }
  return out;
}

void MemorySink::Clear() {
  std::lock_guard lock(mu_);
  records_.clear();
  lines_.clear();
}

Logger::Logger(std::shared_ptr<LogSink> sink, Level minLevel, const base::TimeZone* zone)
    : sink_(std::move(sink)), minLevel_(minLevel), zone_(zone) {}

std::shared_ptr<Logger> Logger::ToStderr() {
  bool journal = IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
  return std::make_shared<Logger>(std::make_shared<FdSink>(STDERR_FILENO, journal), Level::Info,
                                  nullptr);
}

std::shared_ptr<Logger> Logger::Discard() { return std::make_shared<Logger>(nullptr); }

std::string Logger::Format(const Record& record) const {
  std::string line = "time=";
  line += FormatLogTime(record.Time, zone_);
  line += " level=";
  line += LevelName(record.Level);
  line += " msg=";
  line += QuoteIfNeeded(record.Message);
  for (const auto& attr : record.Attrs) {
    line += ' ';
    line += attr.Key;
    line += '=';
    line += FormatValue(attr.Value);
  }
  line += '\n';
  return line;
}

void Logger::Log(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  if (!Enabled(level)) return;
  Log(level, message, std::vector<Attr>(attrs));
}

void Logger::Log(Level level, std::string_view message, std::vector<Attr> attrs) {
  if (!Enabled(level)) return;
  auto now = std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
  Record record{now, level, std::string(message), std::move(attrs)};
  std::string line = Format(record);
  std::lock_guard lock(mu_);
  sink_->Write(record, line);
}

}  // namespace velandra::base
