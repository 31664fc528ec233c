// The traffic of one interface over one period of the local calendar, summed
// from aggregate buckets or from intervals as they are measured, and how its
// coverage is written.
//
//   traffic::PeriodTotal t = traffic::SumBuckets(period, level, buckets, now);
//   t.Total(); t.Coverage(); t.Approximate;
//
//   traffic::Tally today(cal.DayAt(now));
//   today.AddInterval(iv.Start, iv.End, {.RX = 1500, .RXValid = true});
//   traffic::PeriodTotal soFar = today.Result(60, now);
//
// A bucket that the period's edge cuts through (a 6 h bucket across a local
// midnight, a 30 min bucket across a quarter-past hour) counts in proportion
// to the time that falls inside, and marks the total approximate. An
// interval is split the way the store splits it into buckets, so a total
// advanced by intervals is the one the buckets give later.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/time.h"
#include "traffic/bucket.h"
#include "traffic/calendar.h"

namespace velandra::traffic {

struct PeriodTotal {
  Period P;
  // The aggregate level the total was summed from, in seconds.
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
  // The lesser of the two: a gap in either direction is a gap of the total.
  double Coverage() const;

 private:
  double fraction(double secs) const;
};

// What one interval moved, as the sampler validated it.
struct IntervalBytes {
  uint64_t RX = 0;
  uint64_t TX = 0;
  bool RXValid = false;
  bool TXValid = false;
};

// The running sums of one period.
class Tally {
 public:
  explicit Tally(const traffic::Period& p) : p_(p) {}

  const traffic::Period& Period() const { return p_; }

  // The share of bucket `b` of `level` seconds that falls inside the period.
  void AddBucket(const Bucket& b, int64_t level);
  // The share of the interval [start, end) that falls inside the period; a
  // direction that is not valid adds neither bytes nor observed seconds.
  void AddInterval(base::Time start, base::Time end, const IntervalBytes& iv);

  // The sums so far as of `now` (the elapsed part of the period and the
  // coverage depend on it), labelled as summed from `level`.
  PeriodTotal Result(int64_t level, base::Time now) const;

 private:
  traffic::Period p_;
  double rx_ = 0;
  double tx_ = 0;
  double rxSecs_ = 0;
  double txSecs_ = 0;
  bool approximate_ = false;
};

// The level a period is summed from: of those whose retention still reaches
// back to its start, the coarsest whose buckets its edges do not cut (the
// same sums from the fewest rows), else the finest, whose cut buckets are the
// shortest; the coarsest when none reaches back (the total's coverage then
// shows what is missing).
int64_t LevelFor(const Period& p, base::Time now);

// The total of `p` from `buckets` of `level`, ascending by start; only those
// that overlap the period are looked at.
PeriodTotal SumBuckets(const Period& p, int64_t level, std::span<const Bucket> buckets,
                       base::Time now);

// A coverage fraction as a percentage with one decimal, rounded down so that
// a gap of a few seconds never reads as 100 %: "99.9 %".
std::string FormatCoverage(double fraction);

}  // namespace velandra::traffic
