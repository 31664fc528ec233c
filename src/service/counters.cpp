#include "service/counters.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace velandra::service {
namespace {

constexpr int64_t kNoStep = std::numeric_limits<int64_t>::min();
// Quiet devices are looked for at most this often.
constexpr base::Duration kSweepEvery = std::chrono::minutes(1);

// One writer: a plain load and store, no locked instruction.
void add(std::atomic<uint64_t>& counter, uint64_t amount) {
  counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

uint64_t read(const std::atomic<uint64_t>& counter) {
  return counter.load(std::memory_order_relaxed);
}

}  // namespace

Counters::Counters(base::Time start, base::Duration sampleInterval)
    : start_(start), sampleInterval_(sampleInterval), lastStep_(kNoStep) {}

void Counters::AfterCommit(const base::Result<storage::CommitCounts>& committed, base::Time trusted,
                           const std::vector<sampler::Interval>& intervals,
                           const sampler::Refusals& refused) {
  identityChanged_.store(refused.IdentityChanged, std::memory_order_relaxed);
  clockJump_.store(refused.ClockJump, std::memory_order_relaxed);
  tooLong_.store(refused.TooLong, std::memory_order_relaxed);
  counterDecreased_.store(refused.CounterDecreased, std::memory_order_relaxed);
  counterLeap_.store(refused.CounterLeap, std::memory_order_relaxed);
  if (!committed) {
    add(commitFailures_, 1);
    return;
  }
  add(overlap_, static_cast<uint64_t>(std::max<int64_t>(committed->Discarded, 0)));
  addBytes(trusted, intervals);
  forgetQuiet(trusted);
  lastStep_.store(base::UnixNanos(trusted), std::memory_order_relaxed);
  add(steps_, 1);
}

Counters::Device& Counters::device(const std::string& name, size_t position, bool& added) {
  if (position < lastOrder_.size() && lastOrder_[position]->Name == name) {
    return *lastOrder_[position];
  }
  auto [it, fresh] = byName_.try_emplace(name);
  if (fresh) {
    it->second = std::make_shared<Device>(name);
    added = true;
  }
  return *it->second;
}

void Counters::addBytes(base::Time trusted, const std::vector<sampler::Interval>& intervals) {
  bool added = false;
  order_.clear();
  for (size_t i = 0; i < intervals.size(); ++i) {
    const sampler::Interval& iv = intervals[i];
    Device& d = device(iv.Name, i, added);
    if (iv.RXValid) add(d.RX, iv.RXBytes);
    if (iv.TXValid) add(d.TX, iv.TXBytes);
    d.Latest = trusted;
    order_.push_back(&d);
  }
  std::swap(order_, lastOrder_);
  if (added) publish();
}

void Counters::forgetQuiet(base::Time trusted) {
  if (trusted - lastSweep_ < kSweepEvery) return;
  lastSweep_ = trusted;
  const base::Duration quiet = std::max(kForgetDeviceAfter, 6 * sampleInterval_);
  const size_t erased = std::erase_if(
      byName_, [&](const auto& entry) { return trusted - entry.second->Latest > quiet; });
  if (erased == 0) return;
  // Its places may have held a device that is gone now.
  lastOrder_.clear();
  publish();
}

void Counters::publish() {
  std::vector<std::shared_ptr<const Device>> devices;
  devices.reserve(byName_.size());
  for (const auto& [name, device] : byName_) devices.push_back(device);
  std::sort(devices.begin(), devices.end(),
            [](const auto& a, const auto& b) { return a->Name < b->Name; });
  std::lock_guard lock(devicesMu_);
  devices_.swap(devices);
}

void Counters::AfterPass(const RenderResult& result, base::Time end, base::Duration took) {
  std::lock_guard lock(passMu_);
  ++passes_;
  lastPass_ = web::PassFigures{.End = end,
                               .Took = took,
                               .Drawn = static_cast<uint64_t>(std::max(result.Files, 0)),
                               .Failed = static_cast<uint64_t>(std::max(result.Failed, 0))};
}

web::ServiceFigures Counters::Read() const {
  web::ServiceFigures f{
      .Version = VELANDRA_VERSION,
      .Start = start_,
      .SampleInterval = sampleInterval_,
      .Steps = read(steps_),
      .LastStep = std::nullopt,
      .CommitFailures = read(commitFailures_),
      .Distrusted = {{"clock_jump", read(clockJump_)},
                     {"counter_decreased", read(counterDecreased_)},
                     {"counter_leap", read(counterLeap_)},
                     {"identity_changed", read(identityChanged_)},
                     {"overlap", read(overlap_)},
                     {"too_long", read(tooLong_)}},
      .Passes = 0,
      .LastPass = std::nullopt,
      .Devices = {},
  };
  if (const int64_t last = lastStep_.load(std::memory_order_relaxed); last != kNoStep) {
    f.LastStep = base::FromUnixNanos(last);
  }
  {
    std::lock_guard lock(passMu_);
    f.Passes = passes_;
    f.LastPass = lastPass_;
  }
  std::lock_guard lock(devicesMu_);
  f.Devices.reserve(devices_.size());
  for (const auto& d : devices_) f.Devices.push_back({d->Name, read(d->RX), read(d->TX)});
  return f;
}

RenderFn CountPasses(Counters& counters, base::Clock& clock, RenderFn pass) {
  return [&counters, &clock, pass = std::move(pass)](const base::ContextPtr& ctx) {
    const base::Duration started = clock.Now().Mono;
    RenderResult result = pass(ctx);
    const base::ClockReading ended = clock.Now();
    counters.AfterPass(result, ended.Wall, ended.Mono - started);
    return result;
  };
}

}  // namespace velandra::service
