#include "aggregate/split.h"

#include <algorithm>
#include <limits>

#include "traffic/levels.h"

namespace velandra::aggregate {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Start of bucket number k in nanoseconds, held at the ends of the range
// instead of overflowing: only instants within a bucket of year 1677 or 2262
// get there, and they then fall into the first or last bucket.
int64_t bucketStart(int64_t k, int64_t step) {
  int64_t b;
  if (__builtin_mul_overflow(k, step, &b)) return k < 0 ? kMin : kMax;
  return b;
}

// How many buckets of `level` the interval contributes to, as a reservation
// hint: one allocation per result in the usual case, and a bounded one for
// absurdly long hand-made spans.
size_t bucketsTouched(int64_t level, const sampler::Interval& iv) {
  constexpr int64_t kMaxHint = 1024;
  int64_t step;
  if (level <= 0 || __builtin_mul_overflow(level, kNanosPerSecond, &step)) return 0;
  const int64_t s = base::UnixNanos(iv.Start);
  const int64_t e = base::UnixNanos(iv.End);
  if (s >= e || (!iv.RXValid && !iv.TXValid)) return 0;
  return static_cast<size_t>(std::min(FloorDiv(e - 1, step) - FloorDiv(s, step) + 1, kMaxHint));
}

// Appends the contributions of `iv` to one level, so that Split fills a
// single result.
void appendLevel(int64_t level, const sampler::Interval& iv,
                 std::vector<traffic::Contribution>& out) {
  // A zero level would divide by zero and a negative one never end the loop.
  int64_t step;
  if (level <= 0 || __builtin_mul_overflow(level, kNanosPerSecond, &step)) return;
  const int64_t s = base::UnixNanos(iv.Start);
  const int64_t e = base::UnixNanos(iv.End);
  if (s >= e || (!iv.RXValid && !iv.TXValid)) return;

  const double rx = iv.RXbps();
  const double tx = iv.TXbps();
  int64_t span;
  const double total = __builtin_sub_overflow(e, s, &span)
                           ? static_cast<double>(e) - static_cast<double>(s)
                           : static_cast<double>(span);
  for (int64_t k = FloorDiv(s, step);; ++k) {
    const int64_t b = bucketStart(k, step);
    if (b >= e) break;
    const int64_t next = bucketStart(k + 1, step);
    const int64_t lo = std::max(s, b);
    const int64_t hi = std::min(next, e);
    if (lo < hi) {
      const double width = static_cast<double>(hi - lo);
      const double fraction = width / total;
      const double secs = width / 1e9;
      traffic::Contribution c;
      c.Level = level;
      c.Bucket = k * level;
      c.HasRX = iv.RXValid;
      c.HasTX = iv.TXValid;
      if (iv.RXValid) {
        c.RXBytes = static_cast<double>(iv.RXBytes) * fraction;
        c.RXSecs = secs;
        c.RXMax = rx;
      }
      if (iv.TXValid) {
        c.TXBytes = static_cast<double>(iv.TXBytes) * fraction;
        c.TXSecs = secs;
        c.TXMax = tx;
      }
      out.push_back(c);
    }
    if (next == kMax) break;
  }
}

}  // namespace

std::vector<traffic::Contribution> Split(const sampler::Interval& iv) {
  std::vector<traffic::Contribution> out;
  Split(iv, out);
  return out;
}

void Split(const sampler::Interval& iv, std::vector<traffic::Contribution>& out) {
  out.clear();
  size_t n = 0;
  for (const traffic::LevelRow& row : traffic::kLevels) n += bucketsTouched(row.Level, iv);
  out.reserve(n);
  for (const traffic::LevelRow& row : traffic::kLevels) appendLevel(row.Level, iv, out);
}

std::vector<traffic::Contribution> SplitLevel(int64_t level, const sampler::Interval& iv) {
  std::vector<traffic::Contribution> out;
  out.reserve(bucketsTouched(level, iv));
  appendLevel(level, iv, out);
  return out;
}

}  // namespace velandra::aggregate
