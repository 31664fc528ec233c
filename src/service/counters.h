// The service's own counts, for /metrics: what the sampling role stored and
// refused, and how the rendering passes went. The sampling thread and the
// passes write them; the web view's request threads read them at any time.
// A step costs the sampling thread a comparison of names and two stores per
// interval, and no lock; only a device that comes or goes takes one.
//
//   Counters counters(clock.Now().Wall, cfg.SampleInterval);
//   counters.AfterCommit(committed, trusted, intervals, sampler.Refusals());  // sampling thread
//   RenderFn pass = CountPasses(counters, clock, [&](auto& ctx) { return r.RenderAll(ctx); });
//   web::ServiceFigures now = counters.Read();  // any thread
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"
#include "sampler/interval.h"
#include "sampler/sampler.h"
#include "service/render_schedule.h"
#include "service/rendering.h"
#include "storage/store.h"
#include "web/metrics_record.h"

namespace velandra::service {

// A device whose intervals stop coming for this long, and for six sampling
// periods, leaves the counts: on a host whose containers come and go, the
// names of those gone would otherwise pile up. One that comes back counts
// from zero again, as after a restart.
inline constexpr base::Duration kForgetDeviceAfter = std::chrono::minutes(10);

class Counters {
 public:
  Counters(base::Time start, base::Duration sampleInterval);
  Counters(const Counters&) = delete;
  Counters& operator=(const Counters&) = delete;

  // After each commit of a sampling step, from the sampling thread alone:
  // `committed` is the commit's outcome, `trusted` the instant the step was
  // stored as of, `refused` the sampler's refusals so far.
  void AfterCommit(const base::Result<storage::CommitCounts>& committed, base::Time trusted,
                   const std::vector<sampler::Interval>& intervals,
                   const sampler::Refusals& refused);

  // After each rendering pass, from the thread that ran it.
  void AfterPass(const RenderResult& result, base::Time end, base::Duration took);

  // The figures now; from any thread.
  web::ServiceFigures Read() const;

 private:
  // One device's bytes. Written by the sampling thread alone, read by any.
  struct Device {
    explicit Device(std::string name) : Name(std::move(name)) {}
    const std::string Name;
    std::atomic<uint64_t> RX{0};
    std::atomic<uint64_t> TX{0};
    // Sampling thread only: the trusted instant of its latest interval.
    base::Time Latest{};
  };

  // The device of the interval at `position` of a step; `added` set when it is new.
  Device& device(const std::string& name, size_t position, bool& added);
  void addBytes(base::Time trusted, const std::vector<sampler::Interval>& intervals);
  void forgetQuiet(base::Time trusted);
  void publish();

  const base::Time start_;
  const base::Duration sampleInterval_;

  std::atomic<uint64_t> steps_{0};
  // Unix nanoseconds of the latest stored step; the least value before the first.
  std::atomic<int64_t> lastStep_;
  std::atomic<uint64_t> commitFailures_{0};
  std::atomic<uint64_t> identityChanged_{0};
  std::atomic<uint64_t> clockJump_{0};
  std::atomic<uint64_t> tooLong_{0};
  std::atomic<uint64_t> counterDecreased_{0};
  std::atomic<uint64_t> counterLeap_{0};
  std::atomic<uint64_t> overlap_{0};

  // Sampling thread only: every device by name, and the devices of the
  // previous step's intervals in their order, which the next step's
  // intervals nearly always repeat, so that a name is compared, not hashed.
  std::unordered_map<std::string, std::shared_ptr<Device>> byName_;
  std::vector<Device*> lastOrder_;
  std::vector<Device*> order_;
  base::Time lastSweep_{};

  // The devices as the readers see them, replaced when one comes or goes.
  mutable std::mutex devicesMu_;
  std::vector<std::shared_ptr<const Device>> devices_;

  mutable std::mutex passMu_;
  uint64_t passes_ = 0;
  std::optional<web::PassFigures> lastPass_;
};

// `pass` with its outcome, end and duration (on `clock`) counted after each run.
RenderFn CountPasses(Counters& counters, base::Clock& clock, RenderFn pass);

}  // namespace velandra::service
