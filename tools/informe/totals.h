// The traffic of one interface over one period, summed from aggregate buckets.
//
//   informe::Row row = informe::Total(period, level, buckets, now);
//   row.Total(); row.Coverage(); row.Approximate;
//
// A bucket that the period's edge cuts through (a 6 h bucket across a local
// midnight, a 30 min bucket across a quarter-past hour) counts in proportion
// to the time that falls inside, and marks the row approximate.
#pragma once

#include <cstdint>
#include <span>

#include "base/time.h"
#include "informe/calendar.h"
#include "traffic/bucket.h"

namespace velandra::informe {

struct Row {
  Period P;
  // The aggregate level the row was summed from, in seconds.
  int64_t Level = 0;
  uint64_t RX = 0;
  uint64_t TX = 0;
  // Seconds of valid observation in the period.
  double RXSecs = 0;
  double TXSecs = 0;
  // The part of the period that has passed: all of it, unless it is the current one.
  base::Duration Elapsed{};
  bool Approximate = false;

  uint64_t Total() const { return RX + TX; }
  // Average rates in bits per second over the observed time; 0 when nothing was observed.
  double RXRate() const { return RXSecs > 0 ? static_cast<double>(RX) * 8 / RXSecs : 0; }
  double TXRate() const { return TXSecs > 0 ? static_cast<double>(TX) * 8 / TXSecs : 0; }
  // Observed seconds over the seconds that have passed, as a fraction.
  double RXCoverage() const { return fraction(RXSecs); }
  double TXCoverage() const { return fraction(TXSecs); }
  // The lesser of the two: a gap in either direction is a gap of the row.
  double Coverage() const;

 private:
  double fraction(double secs) const;
};

// Bytes expected by the end of a period at the pace observed so far.
struct Forecast {
  uint64_t RX = 0;
  uint64_t TX = 0;
  uint64_t Total() const { return RX + TX; }
};

// The level a period is summed from: of those whose retention still reaches
// back to its start, the coarsest whose buckets its edges do not cut (the
// same sums from the fewest rows), else the finest, whose cut buckets are the
// shortest; the coarsest when none reaches back (the row's coverage then
// shows what is missing).
int64_t LevelFor(const Period& p, base::Time now);

// The row of `p` from `buckets` of `level`, ascending by start; only those
// that overlap the period are looked at.
Row Total(const Period& p, int64_t level, std::span<const traffic::Bucket> buckets, base::Time now);

// What the row reaches by the end of its period if traffic goes on at its
// average rate for the time still to come; a finished period keeps its totals.
Forecast Project(const Row& row, base::Time now);

}  // namespace velandra::informe
