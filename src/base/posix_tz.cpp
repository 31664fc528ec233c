#include "base/posix_tz.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace velandra::base {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// An offset from UTC is under a day; the time of a change, as zic writes it,
// may lie up to a week either side of its day.
constexpr int kMaxOffsetHours = 24;
constexpr int kMaxChangeHours = 167;

// Reads one rule left to right; every read leaves `s` past what it took.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool Done() const { return s_.empty(); }
  bool Take(char c) {
    if (s_.empty() || s_.front() != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  bool Peek(char c) const { return !s_.empty() && s_.front() == c; }

  // Three or more letters, or <...> of letters, digits and signs.
  std::optional<std::string> Abbrev() {
    std::size_t n = 0;
    if (Take('<')) {
      while (n < s_.size() && (std::isalnum(uc(s_[n])) || s_[n] == '+' || s_[n] == '-')) ++n;
      if (n >= s_.size() || s_[n] != '>' || n < 3) return std::nullopt;
      std::string out(s_.substr(0, n));
      s_.remove_prefix(n + 1);
      return out;
    }
    while (n < s_.size() && std::isalpha(uc(s_[n]))) ++n;
    if (n < 3) return std::nullopt;
    std::string out(s_.substr(0, n));
    s_.remove_prefix(n);
    return out;
  }

  // [+-]hh[:mm[:ss]] with at most maxHours hours.
  std::optional<seconds> SignedTime(int maxHours) {
    int sign = 1;
    if (Take('-')) {
      sign = -1;
    } else {
      (void)Take('+');
    }
    auto h = Number(0, maxHours);
    if (!h) return std::nullopt;
    int64_t total = *h * 3600;
    if (Take(':')) {
      auto m = Number(0, 59);
      if (!m) return std::nullopt;
      total += *m * 60;
      if (Take(':')) {
        auto sec = Number(0, 59);
        if (!sec) return std::nullopt;
        total += *sec;
      }
    }
    return seconds(sign * total);
  }

  std::optional<int> Number(int lo, int hi) {
    int v = 0;
    std::size_t n = 0;
    while (n < s_.size() && n < 4 && std::isdigit(uc(s_[n]))) v = v * 10 + (s_[n++] - '0');
    if (n == 0 || v < lo || v > hi) return std::nullopt;
    s_.remove_prefix(n);
    return v;
  }

 private:
  static unsigned char uc(char c) { return static_cast<unsigned char>(c); }
  std::string_view s_;
};

std::optional<PosixChange> change(Reader& r) {
  PosixChange c;
  if (r.Take('M')) {
    auto m = r.Number(1, 12);
    if (!m || !r.Take('.')) return std::nullopt;
    auto w = r.Number(1, 5);
    if (!w || !r.Take('.')) return std::nullopt;
    auto d = r.Number(0, 6);
    if (!d) return std::nullopt;
    c.Form = 'M';
    c.Month = *m;
    c.Week = *w;
    c.Weekday = *d;
  } else if (r.Take('J')) {
    auto d = r.Number(1, 365);
    if (!d) return std::nullopt;
    c.Form = 'J';
    c.Day = *d;
  } else {
    auto d = r.Number(0, 365);
    if (!d) return std::nullopt;
    c.Form = 'D';
    c.Day = *d;
  }
  if (r.Take('/')) {
    auto t = r.SignedTime(kMaxChangeHours);
    if (!t) return std::nullopt;
    c.Time = *t;
  }
  return c;
}

// The local midnight, as a count of days, of the change's day in year `y`.
date::sys_days dayOf(const PosixChange& c, date::year y) {
  const date::sys_days jan1 = y / date::January / 1;
  switch (c.Form) {
    case 'J':
      return jan1 + date::days(c.Day - 1 + (y.is_leap() && c.Day >= 60 ? 1 : 0));
    case 'D':
      return jan1 + date::days(c.Day);
    default:
      break;
  }
  const auto ym = y / date::month(static_cast<unsigned>(c.Month));
  const date::weekday wd(static_cast<unsigned>(c.Weekday));
  if (c.Week == 5) return date::year_month_weekday_last(ym.year(), ym.month(), wd[date::last]);
  return date::year_month_weekday(ym.year(), ym.month(), wd[static_cast<unsigned>(c.Week)]);
}

}  // namespace

std::optional<PosixTZ> ParsePosixTZ(std::string_view text) {
  Reader r(text);
  PosixTZ out;
  auto stdName = r.Abbrev();
  if (!stdName) return std::nullopt;
  auto stdOff = r.SignedTime(kMaxOffsetHours);
  if (!stdOff) return std::nullopt;
  out.StdAbbrev = std::move(*stdName);
  out.StdOffset = -*stdOff;
  if (r.Done()) return out;

  auto dstName = r.Abbrev();
  if (!dstName) return std::nullopt;
  out.DstAbbrev = std::move(*dstName);
  out.DstOffset = out.StdOffset + std::chrono::hours(1);
  if (!r.Done() && !r.Peek(',')) {
    auto dstOff = r.SignedTime(kMaxOffsetHours);
    if (!dstOff) return std::nullopt;
    out.DstOffset = -*dstOff;
  }
  if (r.Done()) {
    // No rule given: the C library's own default, the United States' since 2007.
    out.DstStart = PosixChange{'M', 0, 3, 2, 0, seconds(7200)};
    out.DstEnd = PosixChange{'M', 0, 11, 1, 0, seconds(7200)};
    return out;
  }
  if (!r.Take(',')) return std::nullopt;
  auto start = change(r);
  if (!start || !r.Take(',')) return std::nullopt;
  auto end = change(r);
  if (!end || !r.Done()) return std::nullopt;
  out.DstStart = *start;
  out.DstEnd = *end;
  return out;
}

ZoneInfo PosixTZ::InfoAt(sys_seconds t) const {
  if (DstAbbrev.empty()) return {StdOffset, StdAbbrev, kFarPast, kFarFuture};

  // The DST spans of the years around t, in UTC, each from a start to the
  // first end after it; touching spans are one (a zone on DST all year).
  const date::year y = date::year_month_day(date::floor<date::days>(t)).year();
  struct Span {
    sys_seconds From, To;
  };
  std::array<sys_seconds, 5> starts{}, ends{};
  for (int i = 0; i < 5; ++i) {
    const date::year yi = y + date::years(i - 2);
    starts[i] = sys_seconds(dayOf(DstStart, yi)) + DstStart.Time - StdOffset;
    ends[i] = sys_seconds(dayOf(DstEnd, yi)) + DstEnd.Time - DstOffset;
  }
  std::array<Span, 4> spans{};
  std::size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const sys_seconds to = ends[i] > starts[i] ? ends[i] : ends[i + 1];
    if (n > 0 && spans[n - 1].To >= starts[i]) {
      spans[n - 1].To = std::max(spans[n - 1].To, to);
    } else {
      spans[n++] = {starts[i], to};
    }
  }
  sys_seconds stdFrom = kFarPast;
  for (std::size_t i = 0; i < n; ++i) {
    if (t < spans[i].From) return {StdOffset, StdAbbrev, stdFrom, spans[i].From};
    if (t < spans[i].To) return {DstOffset, DstAbbrev, spans[i].From, spans[i].To};
    stdFrom = spans[i].To;
  }
  return {StdOffset, StdAbbrev, stdFrom, kFarFuture};
}

}  // namespace velandra::base
