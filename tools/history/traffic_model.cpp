#include "traffic_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velandra::tools {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 7 * kDay;

// A two-hour outage every 11 days and a whole day off every 97 days.
constexpr int64_t kShortGapEvery = 11 * kDay;
constexpr int64_t kShortGapLength = 2 * 3600;
constexpr int64_t kLongGapEvery = 97 * kDay;
constexpr int64_t kLongGapLength = kDay;

}  // namespace

TrafficModel::TrafficModel(uint64_t seed) : rng_(seed) {
  std::uniform_real_distribution<double> base(2e5, 8e7);
  std::uniform_real_distribution<double> share(0.1, 0.6);
  std::uniform_int_distribution<int64_t> phase(0, kLongGapEvery - 1);
  baseBps_ = base(rng_);
  txShare_ = share(rng_);
  gapPhase_ = phase(rng_);
}

double TrafficModel::rateAt(base::Time t) const {
  int64_t s = base::UnixSeconds(t);
  double hour = static_cast<double>(((s % kDay) + kDay) % kDay) / 3600.0;
  // Quiet at dawn, busiest in the evening.
  double daily = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * (hour - 13.0) / 24.0);
  int64_t weekday = (((s / kDay) % 7) + 7 + 3) % 7;  // 0 = Monday
  double weekly = weekday >= 5 ? 0.6 : 1.0;
  // A slow trend over the year, so the yearly graph is not flat.
  double trend = 1.0 + 0.3 * std::sin(2 * std::numbers::pi * static_cast<double>(s % (365 * kDay)) /
                                      static_cast<double>(365 * kDay));
  return baseBps_ * std::max(daily, 0.05) * weekly * trend;
}

bool TrafficModel::InGap(base::Time start, base::Time end) const {
  auto inside = [&](int64_t every, int64_t length) {
    int64_t a = base::UnixSeconds(start) + gapPhase_;
    int64_t b = base::UnixSeconds(end) + gapPhase_;
    int64_t gapStart = a - ((a % every) + every) % every;
    return a >= gapStart && b <= gapStart + length;
  };
  return inside(kShortGapEvery, kShortGapLength) || inside(kLongGapEvery, kLongGapLength);
}

TrafficModel::Bytes TrafficModel::Between(base::Time start, base::Time end) {
  double seconds = std::chrono::duration<double>(end - start).count();
  if (seconds <= 0) return {};
  std::lognormal_distribution<double> noise(0.0, 0.25);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  double bps = rateAt(start + (end - start) / 2) * noise(rng_);
  // About one short burst a day, at one-minute resolution.
  if (seconds <= 60 && coin(rng_) < 1.0 / 1440.0) bps *= 8 + 12 * coin(rng_);
  double rx = bps * seconds / 8.0;
  double tx = rx * txShare_ * noise(rng_);
  return {static_cast<uint64_t>(rx), static_cast<uint64_t>(tx)};
}

}  // namespace velandra::tools
