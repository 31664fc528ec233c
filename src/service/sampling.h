// The sampling role: one step reads every counter, turns the readings into
// intervals, publishes the names present, commits, and counts the store's
// failures in a row. The run loop calls it at start and at every sampling
// tick, with the clock reading it took for the tick.
//
//   Sampling sampling(env);
//   auto committed = sampling.Step(ctx, now, judged);  // judged: Timekeeping::Judge
//   if (!committed) return committed.error();  // the store gave up
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "sampler/sampler.h"
#include "service/clock_judge.h"
#include "service/env.h"
#include "storage/store.h"

namespace velandra::service {

// Consecutive failed commits after which the store counts as unavailable.
inline constexpr int kStoreFailureLimit = 6;
// How long a commit interrupted by the end of the run may take to finish.
inline constexpr base::Duration kCommitAtStop = std::chrono::seconds(2);
// Least time between two records of one run of overlapping intervals. What a
// run counts after its latest record is written when the run ends, and at
// the latest when the service stops.
inline constexpr base::Duration kOverlapRecordEvery = std::chrono::minutes(10);

class Sampling {
 public:
  explicit Sampling(const Env& env);
  // Writes the overlaps counted since their latest record, if any.
  ~Sampling();
  Sampling(const Sampling&) = delete;
  Sampling& operator=(const Sampling&) = delete;

  // One step at the reading `now`, judged by the timekeeping role: stored as
  // of its trusted instant, the intervals placed where it says. True when
  // its intervals reached
  // the store. The only error is the store-unavailable one; a failed reading
  // or a single failed commit is logged, drops the sampler's references and
  // gives false.
  base::Result<bool> Step(const base::ContextPtr& ctx, const base::ClockReading& now,
                          const Judgement& judged);

 private:
  void reportOverlaps(const storage::CommitCounts& counts, base::Duration mono);
  void writeOverlaps();
  void reportReplaced(const storage::CommitCounts& counts, base::Duration mono);
  void writeReplaced();

  const Env& env_;
  sampler::Sampler smp_;
  // Only the sampling thread touches these.
  int storeFailures_ = 0;
  // The run of steps with overlapping intervals, and what it counted since
  // its latest record.
  bool overlapping_ = false;
  base::Duration lastOverlapRecord_{};
  int64_t clipped_ = 0;
  int64_t discarded_ = 0;
  // The same for the stored samples of unconfirmed time that gave way.
  bool replacing_ = false;
  base::Duration lastReplacedRecord_{};
  int64_t replaced_ = 0;
};

}  // namespace velandra::service
