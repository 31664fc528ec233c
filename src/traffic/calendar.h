// The host's calendar: local hours, days, months, billing periods and years as
// spans of UTC seconds, and how they are written.
//
//   traffic::Calendar cal(base::HostZone());
//   traffic::Period today = cal.DayAt(now);            // [local midnight, next one)
//   traffic::Period bill = cal.BillingAt(now, 31);     // a 31 in February is the 28th
//   std::string label = cal.Label(today);              // "2025-03-30"
//   traffic::Period week = cal.WeekAt(now);            // Monday to Monday, "2025-W13"
//
// Every span is taken from the zone's own rules: a day is 23 or 25 hours long
// on a daylight-saving night, and an hour begins wherever the local clock
// shows minute 0 (a quarter past in a zone 45 minutes off UTC).
#pragma once

#include <string>

#include "base/time.h"

namespace velandra::base {
class TimeZone;
}

namespace velandra::traffic {

enum class PeriodKind { Hour, Day, Week, Month, Billing, Year };

// A day of the local calendar, as a user writes it: 2025-03-30.
struct LocalDate {
  int Year = 1970;
  unsigned Month = 1;
  unsigned Day = 1;

  auto operator<=>(const LocalDate&) const = default;
};

// [Start, End), both on whole seconds.
struct Period {
  traffic::PeriodKind Kind = traffic::PeriodKind::Day;
  base::Time Start{};
  base::Time End{};

  base::Duration Length() const { return End - Start; }
  bool operator==(const Period&) const = default;
};

class Calendar {
 public:
  // `zone` must not be null.
  explicit Calendar(const base::TimeZone* zone) : zone_(zone) {}

  const base::TimeZone* Zone() const { return zone_; }

  // The period of each kind that holds instant `t`. Billing periods begin on
  // day `cutDay` (1-31) of each month, or on its last day when it is shorter.
  Period HourAt(base::Time t) const;
  Period DayAt(base::Time t) const;
  // The ISO 8601 week: from local midnight on Monday to the next Monday's.
  Period WeekAt(base::Time t) const;
  Period MonthAt(base::Time t) const;
  Period BillingAt(base::Time t, int cutDay) const;
  Period YearAt(base::Time t) const;

  // The local day `d`, from its midnight to the next.
  Period DayOf(LocalDate d) const;

  // The period of the same kind just before `p`.
  Period Before(const Period& p, int cutDay) const;

  // "2025-03-30 02:00 CEST", "2025-03-30", "2025-W13" (the ISO week and the
  // year it belongs to, which around New Year may be the next or the last),
  // "2025-03", "2025-01-31 a 2025-02-27", "2025".
  std::string Label(const Period& p) const;
  // RFC 3339 with the local offset: "2025-03-30T00:00:00+01:00".
  std::string RFC3339(base::Time t) const;
  // The same, appended to `out`.
  void AppendRFC3339(std::string& out, base::Time t) const;

 private:
  const base::TimeZone* zone_;
};

}  // namespace velandra::traffic
