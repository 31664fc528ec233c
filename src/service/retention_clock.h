// The instant the retention pass ages history by: the wall clock, except that
// a forward step of it counts only once it has lasted.
//
// Between steps the wall clock and the monotonic clock advance together. A
// wall clock that runs ahead of where the monotonic clock puts it has been
// stepped forward (set wrong for a moment, or put right after a suspend), and
// ageing history by it could delete a year that a correct clock keeps. Until
// such a lead has held for kTrustForwardStepAfter of monotonic time, the pass
// takes the wall time that the monotonic clock projects instead. A step back
// counts at once: it can only make the pass delete less (and if it was the
// wrong one, the correct clock is trusted again a day later).
//
//   RetentionClock clock;
//   base::Time now = clock.Observe(d.Clock->Now());  // at every tick of the run loop
//   if (due) Cleanup(ctx, now);
#pragma once

#include <chrono>
#include <optional>

#include "base/clock.h"
#include "base/time.h"

namespace velandra::service {

// A day: a clock set wrong for less than that deletes nothing a correct one
// keeps; once trusted, history ages out at most a day late.
inline constexpr base::Duration kTrustForwardStepAfter = std::chrono::hours(24);

class RetentionClock {
 public:
  // Takes one reading of the clock, and gives the instant that history may be
  // aged by at that reading: the wall time, or earlier.
  base::Time Observe(const base::ClockReading& now);

 private:
  // The wall instant of monotonic zero that readings are trusted by: the
  // earliest seen, or a later one that has held for a day.
  std::optional<base::Time> origin_;
  // Since when (monotonic) the wall clock has been ahead of origin_, and the
  // earliest origin seen meanwhile: what is trusted once the lead has held.
  std::optional<base::Duration> aheadSince_;
  base::Time aheadOrigin_{};
};

}  // namespace velandra::service
