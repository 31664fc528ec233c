#include "graph/time_axis.h"

#include <date/date.h>
#include <fmt/format.h>

#include <cstdlib>

#include "base/zone.h"

namespace velandra::graph {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using LocalSeconds = date::local_time<seconds>;
using SysSeconds = std::chrono::sys_time<seconds>;

// The zone functions used here, with a null zone read as UTC so that a
// missing zone database cannot crash a rendering pass.
LocalSeconds toLocal(SysSeconds t, const base::TimeZone* loc) {
  if (loc == nullptr) return LocalSeconds(t.time_since_epoch());
  return loc->ToLocal(t);
}

// The library's normalisation: a local time that a clock change skips maps to
// the instant of the change, a repeated one to its first occurrence.
SysSeconds toSys(LocalSeconds t, const base::TimeZone* loc) {
  if (loc == nullptr) return SysSeconds(t.time_since_epoch());
  return loc->ToSys(t);
}

base::ZoneInfo infoAt(SysSeconds t, const base::TimeZone* loc) {
  if (loc == nullptr) return {std::chrono::seconds(0), "UTC", SysSeconds::min(), SysSeconds::max()};
  return loc->InfoAt(t);
}

date::year_month_day localDate(LocalSeconds t) {
  return date::year_month_day(date::floor<days>(t));
}

int localHour(LocalSeconds t) {
  return static_cast<int>(date::floor<hours>(t - date::floor<days>(t)).count());
}

std::string_view monthName(date::month m) { return kMonthNames[unsigned(m) - 1]; }

// Appends a tick unless it lies after end or repeats the previous instant
// (two local times that normalise to the same second).
class TickList {
 public:
  explicit TickList(base::Time end) : end_(end) {}

  bool After(SysSeconds t) const { return t > end_; }

  void Add(SysSeconds t, std::string label, bool major) {
    if (After(t)) return;
    if (!list_.empty() && list_.back().T >= t) return;
    list_.push_back(Tick{base::Time(t), std::move(label), major});
  }

  std::vector<Tick> Take() { return std::move(list_); }

 private:
  base::Time end_;
  std::vector<Tick> list_;
};

// One tick per local hour; even hours labelled, midnight with its date.
std::vector<Tick> hourlyTicks(const base::TimeZone* loc, LocalSeconds s, base::Time end) {
  TickList out(end);
  const LocalSeconds base = date::floor<hours>(s);
  for (int i = 0; i <= 26; ++i) {
    const SysSeconds h = toSys(base + hours(i), loc);
    const LocalSeconds lh = toLocal(h, loc);
    const int hour = localHour(lh);
    std::string label;
    if (hour == 0) {
      const date::year_month_day ymd = localDate(lh);
      label = fmt::format("{:02d}/{:02d}", unsigned(ymd.day()), unsigned(ymd.month()));
    } else if (hour % 2 == 0) {
      const int minute =
          static_cast<int>(date::floor<minutes>(lh - date::floor<hours>(lh)).count());
      label = fmt::format("{:02d}:{:02d}", hour, minute);
    }
    out.Add(h, std::move(label), hour == 0);
  }
  return out.Take();
}

// One tick per local midnight; odd days labelled, the 1st and Mondays major.
std::vector<Tick> dailyTicks(const base::TimeZone* loc, LocalSeconds s, base::Time end) {
  TickList out(end);
  const date::local_days first = date::floor<days>(s);
  for (int i = 0; i <= 31; ++i) {
    const SysSeconds d = toSys(first + days(i), loc);
    if (out.After(d)) break;
    const date::local_days day = date::floor<days>(toLocal(d, loc));
    const date::year_month_day ymd(day);
    const unsigned dom = unsigned(ymd.day());
    const bool major = dom == 1 || date::weekday(day) == date::Monday;
    std::string label;
    if (dom % 2 == 1) label = fmt::format("{:02d} {}", dom, monthName(ymd.month()));
    out.Add(d, std::move(label), major);
  }
  return out.Take();
}

// One tick per first of the month; January major. The year is written in
// January and on the first two candidates, so the first visible month has it.
std::vector<Tick> monthlyTicks(const base::TimeZone* loc, LocalSeconds s, base::Time end) {
  TickList out(end);
  const date::year_month_day sd = localDate(s);
  const date::year_month firstMonth = sd.year() / sd.month();
  for (int i = 0; i <= 13; ++i) {
    const date::year_month ym = firstMonth + date::months(i);
    const SysSeconds m = toSys(date::local_days(ym / 1), loc);
    if (out.After(m)) break;
    const date::year_month_day ymd = localDate(toLocal(m, loc));
    const bool january = ymd.month() == date::January;
    std::string label(monthName(ymd.month()));
    if (january || i <= 1) label += fmt::format(" {}", int(ymd.year()));
    out.Add(m, std::move(label), january);
  }
  return out.Take();
}

// "+0300" style, for a zone whose rules give no abbreviation.
std::string numericAbbrev(seconds offset) {
  const long long abs = std::llabs(offset.count());
  return fmt::format("{}{:02d}{:02d}", offset.count() < 0 ? '-' : '+', abs / 3600, abs % 3600 / 60);
}

}  // namespace

std::vector<Tick> Ticks(const traffic::View& view, const base::TimeZone* loc, base::Time start,
                        base::Time end) {
  const LocalSeconds s = toLocal(date::floor<seconds>(start), loc);
  switch (view.Ticks) {
    case traffic::TickStyle::Hours:
      return hourlyTicks(loc, s, end);
    case traffic::TickStyle::Days:
      return dailyTicks(loc, s, end);
    case traffic::TickStyle::Months:
      break;
  }
  return monthlyTicks(loc, s, end);
}

std::string FormatLocal(base::Time t, const base::TimeZone* loc) {
  const SysSeconds ts = date::floor<seconds>(t);
  const base::ZoneInfo info = infoAt(ts, loc);
  const LocalSeconds local = toLocal(ts, loc);
  const date::year_month_day ymd = localDate(local);
  const date::hh_mm_ss<seconds> hms(local - date::floor<days>(local));

  const std::string abbrev = info.Abbrev.empty() ? numericAbbrev(info.Offset) : info.Abbrev;
  // Hours and minutes of the absolute offset: -03:30, never -03:-30.
  const long long off = info.Offset.count();
  const long long abs = std::llabs(off);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d} {} (UTC{}{:02d}:{:02d})",
                     int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(), abbrev,
                     off < 0 ? "-" : "+", abs / 3600, abs % 3600 / 60);
}

std::string HumanAge(base::Duration d) {
  using std::chrono::duration_cast;
  if (d < seconds(60)) return fmt::format("{} s", duration_cast<seconds>(d).count());
  if (d < hours(1)) return fmt::format("{} min", duration_cast<minutes>(d).count());
  const auto h = duration_cast<hours>(d).count();
  if (d < hours(48)) {
    return fmt::format("{} h {} min", h, duration_cast<minutes>(d).count() % 60);
  }
  return fmt::format("{} días", h / 24);
}

const base::TimeZone* LocalZone() {
  // The same zone the log lines use, TZ included; null (read as UTC) only
  // without any zone database.
  return base::HostZone();
}

}  // namespace velandra::graph
