// The retention role: the store ages out history and drops the interfaces
// with none left, and their images leave the output directory with them. The
// role keeps its own schedule: the run loop hands it every tick's clock
// reading, the trusted instant the timekeeping role judged from it, and
// whether the tick's sampling step committed, and it runs the pass when one
// is due. History is aged by the trusted instant, never by the wall.
//
//   Retention retention(env);
//   retention.Tick(ctx, now, trusted, committed);  // every tick, after sampling
//   retention.Cleanup(ctx, trusted);  // one pass; failures are logged, not returned
#pragma once

#include <chrono>
#include <optional>

#include "base/clock.h"
#include "base/context.h"
#include "base/time.h"
#include "service/env.h"
#include "storage/records.h"

namespace velandra::service {

// Least wall-clock time between two retention passes.
inline constexpr base::Duration kRetentionPeriod = std::chrono::minutes(30);

class Retention {
 public:
  explicit Retention(const Env& env) : env_(env) {}

  // One tick after the sampling step, with the trusted instant of `now`
  // (Timekeeping::Judge). The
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
  void removeImages(const storage::Iface& iface);

  const Env& env_;
  // Only the sampling thread touches it.
  std::optional<base::Time> lastRun_;
};

}  // namespace velandra::service
