#include "traffic/calendar.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/zone.h"

namespace velandra::traffic {
namespace {

using date::days;
using date::local_days;
using date::year_month_day;
using std::chrono::seconds;
using std::chrono::sys_seconds;

base::Time instant(sys_seconds t) { return base::Time(t); }
// Periods begin and end on whole seconds, as the zone's transitions do.
sys_seconds sys(base::Time t) { return date::floor<seconds>(t); }

// The instant of local midnight starting `d`; where the clock skips midnight,
// the instant it jumps from.
base::Time midnight(const base::TimeZone* zone, year_month_day d) {
  return instant(zone->ToSys(local_days(d)));
}

year_month_day localDate(const base::TimeZone* zone, base::Time t) {
  return year_month_day(date::floor<days>(zone->ToLocal(sys(t))));
}

// The day on which the billing period of month `ym` begins.
year_month_day billingStart(date::year_month ym, int cutDay) {
  auto last = static_cast<unsigned>((ym / date::last).day());
  return ym / date::day(std::min(static_cast<unsigned>(cutDay), last));
}

Period monthPeriod(const base::TimeZone* zone, date::year_month ym) {
  return {PeriodKind::Month, midnight(zone, ym / 1), midnight(zone, (ym + date::months(1)) / 1)};
}

Period billingPeriod(const base::TimeZone* zone, date::year_month ym, int cutDay) {
  return {PeriodKind::Billing, midnight(zone, billingStart(ym, cutDay)),
          midnight(zone, billingStart(ym + date::months(1), cutDay))};
}

Period yearPeriod(const base::TimeZone* zone, date::year y) {
  return {PeriodKind::Year, midnight(zone, y / 1 / 1),
          midnight(zone, (y + date::years(1)) / 1 / 1)};
}

// The Monday that begins the ISO week of `d`.
local_days mondayOf(year_month_day d) {
  local_days day(d);
  return day - days(date::weekday(day).iso_encoding() - 1);
}

Period weekPeriod(const base::TimeZone* zone, local_days monday) {
  return {PeriodKind::Week, midnight(zone, year_month_day(monday)),
          midnight(zone, year_month_day(monday + days(7)))};
}

// "2025-W13": the week's Thursday fixes its year and number.
std::string isoWeek(year_month_day inWeek) {
  local_days thursday = mondayOf(inWeek) + days(3);
  date::year y = year_month_day(thursday).year();
  auto week = (thursday - local_days(y / 1 / 1)).count() / 7 + 1;
  return fmt::format("{:04}-W{:02}", static_cast<int>(y), week);
}

Period dayPeriod(const base::TimeZone* zone, year_month_day d) {
  return {PeriodKind::Day, midnight(zone, d),
          midnight(zone, year_month_day(local_days(d) + days(1)))};
}

}  // namespace

Period Calendar::HourAt(base::Time t) const {
  auto info = zone_->InfoAt(sys(t));
  auto local = sys(t) + info.Offset;
  sys_seconds start = date::floor<std::chrono::hours>(local) - info.Offset;
  sys_seconds end = start + std::chrono::hours(1);
  // A change of offset inside the hour cuts it short: the clock showed only
  // part of it (a 30-minute shift, or an offset that is no whole hour).
  return {PeriodKind::Hour, instant(std::max(start, info.Begin)), instant(std::min(end, info.End))};
}

Period Calendar::DayAt(base::Time t) const { return dayPeriod(zone_, localDate(zone_, t)); }

Period Calendar::WeekAt(base::Time t) const {
  return weekPeriod(zone_, mondayOf(localDate(zone_, t)));
}

Period Calendar::DayOf(LocalDate d) const {
  return dayPeriod(zone_, date::year(d.Year) / date::month(d.Month) / date::day(d.Day));
}

Period Calendar::MonthAt(base::Time t) const {
  auto d = localDate(zone_, t);
  return monthPeriod(zone_, d.year() / d.month());
}

Period Calendar::BillingAt(base::Time t, int cutDay) const {
  auto d = localDate(zone_, t);
  auto ym = d.year() / d.month();
  if (d < billingStart(ym, cutDay)) ym -= date::months(1);
  return billingPeriod(zone_, ym, cutDay);
}

Period Calendar::YearAt(base::Time t) const {
  return yearPeriod(zone_, localDate(zone_, t).year());
}

Period Calendar::Before(const Period& p, int cutDay) const {
  switch (p.Kind) {
    case PeriodKind::Hour:
      return HourAt(p.Start - seconds(1));
    case PeriodKind::Day:
      return DayAt(p.Start - seconds(1));
    case PeriodKind::Week:
      return WeekAt(p.Start - seconds(1));
    case PeriodKind::Month:
      return MonthAt(p.Start - seconds(1));
    case PeriodKind::Billing:
      return BillingAt(p.Start - seconds(1), cutDay);
    case PeriodKind::Year:
      return YearAt(p.Start - seconds(1));
  }
  return p;
}

namespace {

// The local civil time of `t` in `zone` and what the zone says of it.
struct Local {
  date::year_month_day Day;
  int64_t SecondOfDay = 0;
  // Seconds east of UTC.
  int64_t Offset = 0;
  std::string Abbrev;
};

// By the zone's transition table and plain arithmetic: date::format builds a
// stream per call, and a year's report writes tens of thousands of times.
Local local(const base::TimeZone* zone, base::Time t) {
  auto info = zone->InfoAt(sys(t));
  auto l = sys(t) + info.Offset;
  auto day = date::floor<days>(l);
  return {year_month_day(day), (l - day).count(), info.Offset.count(), std::move(info.Abbrev)};
}

std::string ymd(const year_month_day& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

}  // namespace

std::string Calendar::Label(const Period& p) const {
  Local start = local(zone_, p.Start);
  switch (p.Kind) {
    case PeriodKind::Hour:
      return fmt::format("{} {:02}:{:02} {}", ymd(start.Day), start.SecondOfDay / 3600,
                         start.SecondOfDay / 60 % 60, start.Abbrev);
    case PeriodKind::Day:
      return ymd(start.Day);
    case PeriodKind::Week:
      return isoWeek(start.Day);
    case PeriodKind::Month:
      return ymd(start.Day).substr(0, 7);
    case PeriodKind::Billing:
      return ymd(start.Day) + " a " + ymd(local(zone_, p.End - seconds(1)).Day);
    case PeriodKind::Year:
      return ymd(start.Day).substr(0, 4);
  }
  return {};
}

std::string Calendar::RFC3339(base::Time t) const {
  std::string out;
  AppendRFC3339(out, t);
  return out;
}

namespace {

void digits(std::string& out, int64_t v, int width) {
  char buf[4];
  for (int i = width - 1; i >= 0; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
  out.append(buf, static_cast<size_t>(width));
}

}  // namespace

void Calendar::AppendRFC3339(std::string& out, base::Time t) const {
  Local l = local(zone_, t);
  int64_t off = l.Offset < 0 ? -l.Offset : l.Offset;
  int year = static_cast<int>(l.Day.year());
  if (year < 0 || year > 9999 || off >= 100 * 3600) {
    out += fmt::format("{}T{:02}:{:02}:{:02}{}{:02}:{:02}", ymd(l.Day), l.SecondOfDay / 3600,
                       l.SecondOfDay / 60 % 60, l.SecondOfDay % 60, l.Offset < 0 ? '-' : '+',
                       off / 3600, off / 60 % 60);
    return;
  }
  // Digit by digit: a year's report writes tens of thousands of these.
  digits(out, year, 4);
  out += '-';
  digits(out, static_cast<unsigned>(l.Day.month()), 2);
  out += '-';
  digits(out, static_cast<unsigned>(l.Day.day()), 2);
  out += 'T';
  digits(out, l.SecondOfDay / 3600, 2);
  out += ':';
  digits(out, l.SecondOfDay / 60 % 60, 2);
  out += ':';
  digits(out, l.SecondOfDay % 60, 2);
  out += l.Offset < 0 ? '-' : '+';
  digits(out, off / 3600, 2);
  out += ':';
  digits(out, off / 60 % 60, 2);
}

}  // namespace velandra::traffic
