// The sampling role: one step reads every counter, turns the readings into
// intervals, publishes the names present, commits, counts the store's
// failures in a row and starts the retention pass every half hour.
//
//   Sampling sampling(env, retention);
//   if (auto st = sampling.Step(ctx); !st) return st;  // the store gave up
#pragma once

#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "sampler/sampler.h"
#include "service/env.h"
#include "service/retention.h"
#include "service/retention_clock.h"

namespace velandra::service {

// Consecutive failed commits after which the store counts as unavailable.
inline constexpr int kStoreFailureLimit = 6;
// Least wall-clock time between two retention passes.
inline constexpr base::Duration kRetentionPeriod = std::chrono::minutes(30);

class Sampling {
 public:
  Sampling(const Env& env, Retention& retention);

  // One step. The only error is the store-unavailable one; a failed reading
  // or a single failed commit is logged and drops the sampler's references.
  base::Status Step(const base::ContextPtr& ctx);

 private:
  const Env& env_;
  Retention& retention_;
  sampler::Sampler smp_;
  // Only the sampling thread touches these.
  int storeFailures_ = 0;
  std::optional<base::Time> lastCleanup_;
  RetentionClock retentionClock_;
};

}  // namespace velandra::service
