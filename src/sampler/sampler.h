// The interval sampler: turns successive counter readings of each interface
// into validated intervals, refusing spans across identity or boot changes,
// clock steps, suspends and overlong gaps, and directions whose counter went
// down, leapt beyond what a sample holds, or was not read.
//
//   sampler::Sampler s(10s, log);
//   auto ivs = s.Observe(now.Wall, now.Mono, bootID, counters);
//
// Not safe for concurrent use: one sampling loop owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/logger.h"
#include "base/time.h"
#include "collector/reader.h"
#include "sampler/interval.h"

namespace velandra::sampler {

// Readings that made no interval, or an interval without one direction, by
// the rule that refused them; counted since the sampler was made.
struct Refusals {
  // The interface's index or generation, or the boot, changed between readings.
  uint64_t IdentityChanged = 0;
  // The wall clock moved apart from the monotonic one: a step or a suspend.
  uint64_t ClockJump = 0;
  // The readings lie more than three periods apart.
  uint64_t TooLong = 0;
  // A direction whose counter went down; one per direction.
  uint64_t CounterDecreased = 0;
  // A direction whose counter leapt beyond what a sample holds; one per direction.
  uint64_t CounterLeap = 0;
};

class Sampler {
 public:
  // A sampler with no references. A null logger discards every record.
  Sampler(base::Duration period, base::LoggerPtr log);
  static Sampler New(base::Duration period, base::LoggerPtr log) {
    return Sampler(period, std::move(log));
  }

  // Takes one reading of all interfaces at wall time `wall` and monotonic time
  // `mono`, and returns the intervals it completes, in the order of `counters`.
  // The first counter of a name wins; an interface missing from the reading
  // loses its reference. Never fails: every refusal is logged or silent.
  std::vector<Interval> Observe(base::Time wall, base::Duration mono, std::string_view bootID,
                                std::span<const collector::Counter> counters);

  // Forgets every reference, so the next reading starts afresh everywhere.
  // The refusals stay counted.
  void Reset();

  const sampler::Refusals& Refusals() const { return refused_; }

 private:
  // What must stay equal between two readings for them to form an interval.
  struct Identity {
    int64_t Index = 0;
    uint64_t Gen = 0;
    std::string BootID;

    bool operator==(const Identity&) const = default;
  };

  // One interface's reference reading.
  struct Ref {
    Identity ID;
    base::Time Wall;
    base::Duration Mono{0};
    uint64_t RX = 0;
    uint64_t TX = 0;
    bool RXOK = false;
    bool TXOK = false;
  };

  // Validates one pair of readings; an interval only when the span and at
  // least one direction can be trusted.
  std::optional<Interval> compare(const std::string& name, const Ref& prev, const Ref& cur);

  // A reference with the number of the reading that last saw its name, which
  // finds duplicate and absent names without a set per reading.
  struct Slot {
    Ref R;
    uint64_t Seen = 0;
  };

  base::Duration period_;
  std::unordered_map<std::string, Slot> refs_;
  base::LoggerPtr log_;
  uint64_t reading_ = 0;
  // The reading being compared; swapped with the stored reference so that
  // their strings keep their buffers from step to step.
  Ref cur_;
  sampler::Refusals refused_;
};

}  // namespace velandra::sampler
