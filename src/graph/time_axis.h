// The time texts of a graph: the vertical time lines with their labels, an
// instant with its zone, and the age of a sample. All in wall-clock time of
// the zone passed in.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "traffic/view.h"

namespace velandra::base {
class TimeZone;
}

namespace velandra::graph {

struct Tick {
  base::Time T{};
  // Centred under the line; empty for an unlabelled tick.
  std::string Label;
  // Drawn in the stronger colour.
  bool Major = false;

  bool operator==(const Tick&) const = default;
};

// By month number: kMonthNames[0] is January.
inline constexpr std::array<std::string_view, 12> kMonthNames{
    "ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"};

// The ticks of the window [start, end] in ascending order: hourly for "dia",
// daily for "mes", monthly otherwise. The first may lie before start; the
// caller drops those outside the plot. A null loc is read as UTC.
std::vector<Tick> Ticks(const traffic::View& view, const base::TimeZone* loc, base::Time start,
                        base::Time end);

// "2025-03-04 15:04:05 CET (UTC+01:00)". A null loc is read as UTC.
std::string FormatLocal(base::Time t, const base::TimeZone* loc);

// "59 s", "1 min", "47 h 59 min", "2 días"; parts truncated toward zero.
std::string HumanAge(base::Duration d);

// The host's zone, or UTC when the host names none that the zone database
// knows (a container without /etc/localtime). Null only when there is no
// zone database at all.
const base::TimeZone* LocalZone();

}  // namespace velandra::graph
