#include "web/http_date.h"

#include <algorithm>
#include <array>
#include <chrono>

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

  bool Literal(std::string_view s) {
    if (!rest_.starts_with(s)) return false;
    rest_.remove_prefix(s.size());
    return true;
  }
  // Exactly `width` digits.
  bool Digits(int width, int& out) {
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
  bool OneOf(const std::array<std::string_view, N>& names, int& out) {
    for (size_t i = 0; i < N; ++i) {
      if (Literal(names[i])) {
        out = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool Time(int& h, int& m, int& s) {
    return Digits(2, h) && Literal(":") && Digits(2, m) && Literal(":") && Digits(2, s);
  }
  bool End() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

struct Fields {
  int Weekday = 0, Day = 0, Month = 0, Year = 0, Hour = 0, Minute = 0, Second = 0;
};

bool parseFixdate(std::string_view text, Fields& f) {
  Scanner s(text);
  return s.OneOf(kDays, f.Weekday) && s.Literal(", ") && s.Digits(2, f.Day) && s.Literal(" ") &&
         s.OneOf(kMonths, f.Month) && s.Literal(" ") && s.Digits(4, f.Year) && s.Literal(" ") &&
         s.Time(f.Hour, f.Minute, f.Second) && s.Literal(" GMT") && s.End();
}

bool parseRfc850(std::string_view text, Fields& f) {
  Scanner s(text);
  int yy = 0;
  if (!(s.OneOf(kLongDays, f.Weekday) && s.Literal(", ") && s.Digits(2, f.Day) && s.Literal("-") &&
        s.OneOf(kMonths, f.Month) && s.Literal("-") && s.Digits(2, yy) && s.Literal(" ") &&
        s.Time(f.Hour, f.Minute, f.Second) && s.Literal(" GMT") && s.End())) {
    return false;
  }
  // A two-digit year more than 50 years in the future means the past century;
  // taken as 1970-2069, which covers every file time this service sees.
  f.Year = yy < 70 ? 2000 + yy : 1900 + yy;
  return true;
}

bool parseAsctime(std::string_view text, Fields& f) {
  Scanner s(text);
  if (!(s.OneOf(kDays, f.Weekday) && s.Literal(" ") && s.OneOf(kMonths, f.Month) &&
        s.Literal(" "))) {
    return false;
  }
  if (s.Literal(" ")) {
    if (!s.Digits(1, f.Day)) return false;
  } else if (!s.Digits(2, f.Day)) {
    return false;
  }
  return s.Literal(" ") && s.Time(f.Hour, f.Minute, f.Second) && s.Literal(" ") &&
         s.Digits(4, f.Year) && s.End();
}

std::optional<HttpTime> toTime(const Fields& f) {
  using namespace std::chrono;
  const year_month_day ymd{year(f.Year), month(static_cast<unsigned>(f.Month + 1)),
                           day(static_cast<unsigned>(f.Day))};
  if (!ymd.ok() || f.Hour > 23 || f.Minute > 59 || f.Second > 60) return std::nullopt;
  // A leap second is read as the last second of its minute.
  const int second = f.Second == 60 ? 59 : f.Second;
  return sys_days(ymd) + hours(f.Hour) + minutes(f.Minute) + seconds(second);
}

}  // namespace

std::string FormatHttpDate(HttpTime secs) {
  using namespace std::chrono;
  secs = std::clamp(secs, kEarliestHttpTime, kLatestHttpTime);
  const sys_days days = floor<std::chrono::days>(secs);
  const year_month_day ymd(days);
  const hh_mm_ss hms(secs - days);
  const weekday wd(days);
  // Every answer carries one or two: written digit by digit, without a format to read.
  std::string out = "Sun, 00 Jan 0000 00:00:00 GMT";
  const auto put = [&out](size_t at, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
      out[at + i] = static_cast<char>('0' + value % 10);
  };
  out.replace(0, 3, kDays[wd.c_encoding()]);
  put(5, static_cast<unsigned>(ymd.day()), 2);
  out.replace(8, 3, kMonths[static_cast<unsigned>(ymd.month()) - 1]);
  put(12, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
  put(17, static_cast<unsigned>(hms.hours().count()), 2);
  put(20, static_cast<unsigned>(hms.minutes().count()), 2);
  put(23, static_cast<unsigned>(hms.seconds().count()), 2);
  return out;
}

std::optional<HttpTime> ParseHttpDate(std::string_view text) {
  Fields f;
  if (parseFixdate(text, f) || parseRfc850(text, f) || parseAsctime(text, f)) return toTime(f);
  return std::nullopt;
}

}  // namespace velandra::web
