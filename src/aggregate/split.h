// The splitting of one interval over the buckets of the aggregate levels.
//
//   for (const traffic::Contribution& c : aggregate::Split(iv)) upsert(id, c);
//
// Buckets have fixed widths aligned to the Unix epoch, so to UTC midnight. An
// interval's bytes and observed seconds go to each bucket in proportion to the
// share of its wall-clock span that falls there; its average rate over the
// monotonic `Elapsed` is the bucket's candidate maximum.
#pragma once

#include <cstdint>
#include <vector>

#include "sampler/interval.h"
#include "traffic/bucket.h"

namespace velandra::aggregate {

// Contributions of `iv` to every level, in the order of traffic::kLevels, each level's
// in ascending bucket order. None when the wall span is not positive or no
// direction is valid.
std::vector<traffic::Contribution> Split(const sampler::Interval& iv);

// The same into `out`, replacing what it held: a caller splitting many
// intervals keeps one buffer instead of allocating one per interval.
void Split(const sampler::Interval& iv, std::vector<traffic::Contribution>& out);

// Contributions of `iv` to the buckets of one level of `level` seconds. A level
// that is not positive yields nothing.
std::vector<traffic::Contribution> SplitLevel(int64_t level, const sampler::Interval& iv);

// The quotient rounded toward minus infinity; `b` must not be 0.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace velandra::aggregate
