// The retention role: the store ages out history and drops the interfaces
// with none left, and their images leave the output directory with them. The
// role keeps its own schedule and its own judgement of the clock: the run
// loop hands it every tick's clock reading and whether the tick's sampling
// step committed, and it runs the pass when one is due.
//
//   Retention retention(env);
//   base::Time trusted = retention.Observe(ctx, now);  // every tick, before sampling
//   retention.Tick(ctx, now, trusted, committed);      // after it
//   retention.Cleanup(ctx, trusted);  // one pass; failures are logged, not returned
#pragma once

#include <chrono>
#include <optional>

#include "base/clock.h"
#include "base/context.h"
#include "base/time.h"
#include "service/env.h"
#include "service/retention_clock.h"
#include "storage/records.h"

namespace velandra::service {

// Least wall-clock time between two retention passes.
inline constexpr base::Duration kRetentionPeriod = std::chrono::minutes(30);

class Retention {
 public:
  // Reads the newest step of the open store: what its clock is judged against.
  explicit Retention(const Env& env);

  // Judges the tick's reading before the sampling step: returns the instant
  // to stamp the step with and age history by, never a wall time ahead of
  // what the history and the monotonic clock confirm. When the wall clock
  // has just been put right, the samples stored under the wrong setting are
  // moved first to where they were measured (one WARN record).
  base::Time Observe(const base::ContextPtr& ctx, const base::ClockReading& now);

  // One tick after the sampling step, with the instant Observe gave. The
  // pass runs only after a step that committed: at the first, then once
  // kRetentionPeriod of wall-clock time has passed since the last one, and at
  // once when the wall clock went back past it.
  void Tick(const base::ContextPtr& ctx, const base::ClockReading& now, base::Time trusted,
            bool committed);

  // One pass. Never drops an interface that is present now. A store that
  // fails is one ERROR record; an image that cannot be removed is one WARN
  // record.
  void Cleanup(const base::ContextPtr& ctx, base::Time now);

 private:
  bool due(base::Time wall) const;
  void moveSamples(const base::ContextPtr& ctx, base::Time trusted, const ClockMove& move);
  void removeImages(const storage::Iface& iface);

  const Env& env_;
  // Only the sampling thread touches these.
  RetentionClock clock_;
  std::optional<base::Time> lastRun_;
};

}  // namespace velandra::service
