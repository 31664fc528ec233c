#include "base/logger.h"

#include <date/tz.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/duration.h"
#include "base/quote.h"

namespace velandra::base {

std::string_view level_name(Level level) {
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

std::string format_value(const AttrValue& value) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return quote_if_needed(s); }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(Duration d) const { return format_duration(d); }
    std::string operator()(const Error& e) const { return quote_if_needed(e.message()); }
  };
  return std::visit(Visitor{}, value);
}

namespace {

struct LocalParts {
  std::chrono::year_month_day ymd;
  std::chrono::hh_mm_ss<std::chrono::milliseconds> hms;
  std::chrono::seconds offset;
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

std::string format_log_time(Time t, const date::time_zone* zone) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  auto offset = zone == nullptr ? hostOffset(secs) : zone->get_info(secs).offset;
  LocalParts p = splitLocal(ms, offset);
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}",
                  static_cast<int>(p.ymd.year()), static_cast<unsigned>(p.ymd.month()),
                  static_cast<unsigned>(p.ymd.day()), p.hms.hours().count(),
                  p.hms.minutes().count(), p.hms.seconds().count(), p.hms.subseconds().count());
  auto offset_min = std::chrono::duration_cast<std::chrono::minutes>(offset).count();
  if (offset == std::chrono::seconds::zero()) {
    out += 'Z';
  } else {
    char sign = offset_min < 0 ? '-' : '+';
    if (offset_min < 0) offset_min = -offset_min;
    out += fmt::format("{}{:02d}:{:02d}", sign, offset_min / 60, offset_min % 60);
  }
  return out;
}

void FdSink::write(const Record&, std::string_view line) {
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

void MemorySink::write(const Record& record, std::string_view line) {
  std::lock_guard lock(mu_);
  records_.push_back(record);
  lines_.emplace_back(line);
}

std::vector<Record> MemorySink::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<std::string> MemorySink::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<Record> MemorySink::find(std::string_view message) const {
  std::lock_guard lock(mu_);
  std::vector<Record> out;
  for (const auto& r : records_) {
    if (r.message == message) out.push_back(r);
  }
  return out;
}

void MemorySink::clear() {
  std::lock_guard lock(mu_);
  records_.clear();
  lines_.clear();
}

Logger::Logger(std::shared_ptr<LogSink> sink, Level min_level, const date::time_zone* zone)
    : sink_(std::move(sink)), min_level_(min_level), zone_(zone) {}

std::shared_ptr<Logger> Logger::to_stderr() {
  return std::make_shared<Logger>(std::make_shared<FdSink>(STDERR_FILENO), Level::Info, nullptr);
}

std::shared_ptr<Logger> Logger::discard() { return std::make_shared<Logger>(nullptr); }

std::string Logger::format(const Record& record) const {
  std::string line = "time=";
  line += format_log_time(record.time, zone_);
  line += " level=";
  line += level_name(record.level);
  line += " msg=";
  line += quote_if_needed(record.message);
  for (const auto& attr : record.attrs) {
    line += ' ';
    line += attr.key;
    line += '=';
    line += format_value(attr.value);
  }
  line += '\n';
  return line;
}

void Logger::log(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  if (!enabled(level)) return;
  log(level, message, std::vector<Attr>(attrs));
}

void Logger::log(Level level, std::string_view message, std::vector<Attr> attrs) {
  if (!enabled(level)) return;
  auto now = std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
  Record record{now, level, std::string(message), std::move(attrs)};
  std::string line = format(record);
  std::lock_guard lock(mu_);
  sink_->write(record, line);
}

}  // namespace velandra::base
