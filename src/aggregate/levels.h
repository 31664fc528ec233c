// The aggregate levels and the splitting of one interval over their buckets.
//
// Buckets have fixed widths aligned to the Unix epoch, so to UTC midnight. An
// interval's bytes and observed seconds go to each bucket in proportion to the
// share of its wall-clock span that falls there; its average rate over the
// monotonic `Elapsed` is the bucket's candidate maximum.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "sampler/interval.h"

namespace velandra::aggregate {

// One row of `Levels`.
struct LevelRow {
  std::string_view Label;
  // Bucket width in seconds; also the level's identity wherever it is stored.
  int64_t Level;
  // How long the level's buckets stay in the store.
  base::Duration Retention;
};

// Each width divides 86400, so no bucket straddles a UTC midnight.
inline constexpr std::array<LevelRow, 3> Levels{{
    {"1m", 60, std::chrono::hours(48)},
    {"30m", 1800, std::chrono::hours(768)},
    {"6h", 21600, std::chrono::hours(8808)},
}};

// The part of one interval that falls into one bucket of one level. A direction
// that is not valid in the interval has bytes, seconds and maximum 0.
struct Contribution {
  int64_t Level = 0;
  // Bucket start in Unix seconds, a multiple of `Level`.
  int64_t Bucket = 0;
  double RXBytes = 0;
  double TXBytes = 0;
  // Wall-clock seconds of the bucket covered by valid observation.
  double RXSecs = 0;
  double TXSecs = 0;
  // The interval's average rate in bits per second.
  double RXMax = 0;
  double TXMax = 0;
  bool HasRX = false;
  bool HasTX = false;

  bool operator==(const Contribution&) const = default;
};

// Contributions of `iv` to every level, in the order of `Levels`, each level's
// in ascending bucket order. None when the wall span is not positive or no
// direction is valid.
std::vector<Contribution> Split(const sampler::Interval& iv);

// Contributions of `iv` to the buckets of one level of `level` seconds. A level
// that is not positive yields nothing.
std::vector<Contribution> SplitLevel(int64_t level, const sampler::Interval& iv);

// The quotient rounded toward minus infinity; `b` must not be 0.
constexpr int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace velandra::aggregate
