// The timekeeping role: at every tick, before anything is sampled or aged,
// it judges the clock reading (ClockJudge) and gives the instant that the
// step is stored as of and history is aged by, never a wall time ahead of
// what the history and the monotonic clock confirm. When the wall clock has
// just been put right, the samples stored under the wrong setting are moved
// first to where they were measured (one WARN record).
//
//   Timekeeping timekeeping(env);
//   Judgement judged = timekeeping.Judge(ctx, now);  // every tick, first
//   sampling.Step(ctx, now, judged);
//   retention.Tick(ctx, now, judged.Trusted, committed);
#pragma once

#include "base/clock.h"
#include "base/context.h"
#include "base/time.h"
#include "service/clock_judge.h"
#include "service/env.h"

namespace velandra::service {

class Timekeeping {
 public:
  // Reads the newest step of the open store: what the clock is judged against.
  explicit Timekeeping(const Env& env);

  // The judgement of the tick's reading `now`: its trusted instant, and
  // where the samples measured at it are placed.
  Judgement Judge(const base::ContextPtr& ctx, const base::ClockReading& now);

 private:
  void moveSamples(const base::ContextPtr& ctx, base::Time trusted, const ClockMove& move);

  const Env& env_;
  // Only the sampling thread touches it.
  ClockJudge judge_;
};

}  // namespace velandra::service
