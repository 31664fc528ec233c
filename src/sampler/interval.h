// One validated measuring interval of one interface, as the sampler yields it
// and the store and the aggregation consume it.
#pragma once

#include <cstdint>
#include <string>

#include "base/time.h"

namespace velandra::sampler {

// Bits per second for `bytes` over `d`; 0 when `d` is zero or negative.
double Rate(uint64_t bytes, base::Duration d);

struct Interval {
  std::string Name{};
  int64_t Index = 0;
  std::string BootID{};
  // Wall times of the earlier and the later reading, UTC. A very short interval
  // may end slightly before it starts: only `Elapsed` is sure to move forward.
  base::Time Start{};
  base::Time End{};
  // Monotonic time between the readings; positive when made by the sampler.
  base::Duration Elapsed{0};
  // Byte deltas; 0 for a direction whose flag is false. A valid delta made by
  // the sampler fits a signed 64-bit integer, as the store keeps it.
  uint64_t RXBytes = 0;
  uint64_t TXBytes = 0;
  bool RXValid = false;
  bool TXValid = false;
  // The later reading's counters, whatever the flags say.
  uint64_t RXCounter = 0;
  uint64_t TXCounter = 0;

  // `Elapsed` when positive, else the wall span `End` - `Start`.
  base::Duration Duration() const;
  // Rates over `Duration()`; they ignore the validity flags on purpose, so a
  // caller that needs a trusted rate tests the flag itself.
  double RXbps() const { return Rate(RXBytes, Duration()); }
  double TXbps() const { return Rate(TXBytes, Duration()); }

  bool operator==(const Interval&) const = default;
};

}  // namespace velandra::sampler
