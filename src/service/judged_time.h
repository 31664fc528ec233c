// The latest judgement of the clock, for the threads that read the history
// at some later reading: set by the timekeeping role at every tick, read by
// the rendering role, which draws as of where the samples are placed and
// counts an interface's absence by the trusted instant, the one its
// last_seen was stamped with.
//
//   JudgedTime judged;
//   judged.Set(now, timekeeping.Judge(ctx, now));        // sampling thread
//   JudgedInstants at = judged.At(clock.Now());           // any thread
//   store.ListDrawn(ctx, at.Placed, present, at.Trusted - absentFor);
#pragma once

#include <mutex>

#include "base/clock.h"
#include "base/time.h"
#include "service/clock_judge.h"

namespace velandra::service {

struct JudgedInstants {
  // What history is aged and last_seen stamped by.
  base::Time Trusted;
  // Where the samples measured at the reading are placed.
  base::Time Placed;
};

class JudgedTime {
 public:
  // The judgement of reading `now`.
  void Set(const base::ClockReading& now, const Judgement& judged);

  // Both instants at a reading taken after the latest Set, carried on from
  // it by the monotonic clock; the wall for both before any judgement and
  // while the wall is trusted.
  JudgedInstants At(const base::ClockReading& now) const;

 private:
  mutable std::mutex mu_;
  bool judged_ = false;
  bool wallTrusted_ = true;
  // The wall instants of monotonic zero that the judgement gave.
  base::Time trustedOrigin_{};
  base::Duration placeBy_{};
};

}  // namespace velandra::service
