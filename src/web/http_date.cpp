#include "web/http_date.h"

#include <array>
#include <chrono>

#include <fmt/format.h>

namespace velandra::web {
namespace {

constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text; every reader fails by returning false.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool literal(std::string_view s) {
    if (!rest_.starts_with(s)) return false;
    rest_.remove_prefix(s.size());
    return true;
  }
  // Exactly `width` digits.
  bool digits(int width, int& out) {
    if (rest_.size() < static_cast<size_t>(width)) return false;
    out = 0;
    for (int i = 0; i < width; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    rest_.remove_prefix(width);
    return true;
  }
  // One of `names`; its index goes to `out`.
  template <size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, int& out) {
    for (size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        out = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool time(int& h, int& m, int& s) {
    return digits(2, h) && literal(":") && digits(2, m) && literal(":") && digits(2, s);
  }
  bool end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

struct Fields {
  int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

bool parseFixdate(std::string_view text, Fields& f) {
  Scanner s(text);
  return s.oneOf(kDays, f.weekday) && s.literal(", ") && s.digits(2, f.day) && s.literal(" ") &&
         s.oneOf(kMonths, f.month) && s.literal(" ") && s.digits(4, f.year) && s.literal(" ") &&
         s.time(f.hour, f.minute, f.second) && s.literal(" GMT") && s.end();
}

bool parseRfc850(std::string_view text, Fields& f) {
  Scanner s(text);
  int yy = 0;
  if (!(s.oneOf(kLongDays, f.weekday) && s.literal(", ") && s.digits(2, f.day) && s.literal("-") &&
        s.oneOf(kMonths, f.month) && s.literal("-") && s.digits(2, yy) && s.literal(" ") &&
        s.time(f.hour, f.minute, f.second) && s.literal(" GMT") && s.end())) {
    return false;
  }
  // A two-digit year more than 50 years in the future means the past century;
  // taken as 1970-2069, which covers every file time this service sees.
  f.year = yy < 70 ? 2000 + yy : 1900 + yy;
  return true;
}

bool parseAsctime(std::string_view text, Fields& f) {
  Scanner s(text);
  if (!(s.oneOf(kDays, f.weekday) && s.literal(" ") && s.oneOf(kMonths, f.month) &&
        s.literal(" "))) {
    return false;
  }
  if (s.literal(" ")) {
    if (!s.digits(1, f.day)) return false;
  } else if (!s.digits(2, f.day)) {
    return false;
  }
  return s.literal(" ") && s.time(f.hour, f.minute, f.second) && s.literal(" ") &&
         s.digits(4, f.year) && s.end();
}

std::optional<HttpTime> toTime(const Fields& f) {
  using namespace std::chrono;
  const year_month_day ymd{year(f.year), month(static_cast<unsigned>(f.month + 1)),
                           day(static_cast<unsigned>(f.day))};
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  // A leap second is read as the last second of its minute.
  const int second = f.second == 60 ? 59 : f.second;
  return sys_days(ymd) + hours(f.hour) + minutes(f.minute) + seconds(second);
}

}  // namespace

std::string formatHttpDate(HttpTime secs) {
  using namespace std::chrono;
  const sys_days days = floor<std::chrono::days>(secs);
  const year_month_day ymd(days);
  const hh_mm_ss hms(secs - days);
  const weekday wd(days);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[wd.c_encoding()],
                     static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::optional<HttpTime> parseHttpDate(std::string_view text) {
  Fields f;
  if (parseFixdate(text, f) || parseRfc850(text, f) || parseAsctime(text, f)) return toTime(f);
  return std::nullopt;
}

}  // namespace velandra::web
