// Synthetic but plausible traffic for one interface: daily and weekly cycles,
// noise, short spikes and a few gaps, the same for every run with the same seed.
#pragma once

#include <cstdint>
#include <random>

#include "base/time.h"

namespace velandra::tools {

class TrafficModel {
 public:
  explicit TrafficModel(uint64_t seed);

  // Bytes received and sent between `start` and `end`.
  struct Bytes {
    uint64_t RX = 0;
    uint64_t TX = 0;
  };
  Bytes Between(base::Time start, base::Time end);

  // True when the interface was down or the host off for the whole span.
  bool InGap(base::Time start, base::Time end) const;

 private:
  double rateAt(base::Time t) const;

  std::mt19937_64 rng_;
  double baseBps_;
  double txShare_;
  // Gaps repeat with these periods, in seconds, offset per interface.
  int64_t gapPhase_;
};

}  // namespace velandra::tools
