// The retention role: the store ages out history and drops the interfaces
// with none left, and their images leave the output directory with them. The
// role keeps its own schedule: the run loop hands it every tick's clock
// reading and whether the tick's sampling step committed, and it runs the
// pass when one is due.
//
//   Retention retention(env);
//   retention.Tick(ctx, now, committed);  // every tick, beside the sampling step
//   retention.Cleanup(ctx, now);          // one pass; failures are logged, not returned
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
  explicit Retention(const Env& env) : env_(env) {}

  // One tick. Every reading feeds the retention clock, so that a forward step
  // of the wall clock is judged by how long it lasts. The pass runs only after
  // a step that committed: at the first, then once kRetentionPeriod has passed
  // since the last one, and at once when the wall clock went back past it.
  void Tick(const base::ContextPtr& ctx, const base::ClockReading& now, bool committed);

  // One pass. Never drops an interface that is present now. A store that
  // fails is one ERROR record; an image that cannot be removed is one WARN
  // record.
  void Cleanup(const base::ContextPtr& ctx, base::Time now);

 private:
  bool due(base::Time wall) const;
  void removeImages(const storage::Iface& iface);

  const Env& env_;
  // Only the sampling thread touches these.
  RetentionClock clock_;
  std::optional<base::Time> lastRun_;
};

}  // namespace velandra::service
