// The report's rows: the totals of traffic/period_total.h, one per period,
// and what a row reaches by the end of its period.
//
//   informe::Row row = informe::Total(period, level, buckets, now);
//   informe::Forecast f = informe::Project(row, now);
#pragma once

#include <cstdint>
#include <span>

#include "base/time.h"
#include "informe/calendar.h"
#include "traffic/bucket.h"
#include "traffic/period_total.h"

namespace velandra::informe {

using Row = traffic::PeriodTotal;

using traffic::LevelFor;

// The row of `p` from `buckets` of `level`, ascending by start.
inline Row Total(const Period& p, int64_t level, std::span<const traffic::Bucket> buckets,
                 base::Time now) {
  return traffic::SumBuckets(p, level, buckets, now);
}

// Below this coverage a forecast is marked as coming from little
// observation: less than half of the time so far, the rule by which a graph
// column is drawn at all.
inline constexpr double kForecastLowCoverage = 0.5;

// Bytes expected by the end of a period at the pace observed so far.
struct Forecast {
  uint64_t RX = 0;
  uint64_t TX = 0;
  // The coverage of the row it is made from.
  double Coverage = 0;
  uint64_t Total() const { return RX + TX; }
  // Made from less than kForecastLowCoverage of the time so far: an
  // extrapolation of little.
  bool LowCoverage() const { return Coverage < kForecastLowCoverage; }
};

// What the row reaches by the end of its period if traffic goes on at its
// average rate for the time still to come; a finished period keeps its totals.
Forecast Project(const Row& row, base::Time now);

}  // namespace velandra::informe
