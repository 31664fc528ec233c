// A POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0", "<+0545>-5:45", "CET-1CEST,
// M3.5.0,M10.5.0/3"): what TZ may hold instead of a zone's name, and what a
// zone file's footer holds for the instants past its last transition.
//
//   std::optional<base::PosixTZ> r = base::ParsePosixTZ("CET-1CEST,M3.5.0,M10.5.0/3");
//   base::ZoneInfo i = r->InfoAt(t);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/zone.h"

namespace velandra::base {

// The day and the local time of day at which one of the year's two changes
// happens.
struct PosixChange {
  // 'J': Julian day 1..365, 29 February never counted; 'D': day of the year
  // 0..365, counted; 'M': the Weekday (0 Sunday) of week Week (1..5, 5 the
  // last) of Month.
  char Form = 'M';
  int Day = 0;
  int Month = 0;
  int Week = 0;
  int Weekday = 0;
  // Of the local time in force before the change; may be negative or past 24 h.
  std::chrono::seconds Time{7200};
};

struct PosixTZ {
  std::string StdAbbrev;
  // Seconds east of UTC (the text counts westwards).
  std::chrono::seconds StdOffset{0};
  // No DST when empty.
  std::string DstAbbrev;
  std::chrono::seconds DstOffset{0};
  PosixChange DstStart;
  PosixChange DstEnd;

  ZoneInfo InfoAt(std::chrono::sys_seconds t) const;
};

// Null unless all of `text` is one rule.
std::optional<PosixTZ> ParsePosixTZ(std::string_view text);

}  // namespace velandra::base
