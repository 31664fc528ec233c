#include "storage/commit_rules.h"

#include <cmath>
#include <limits>

#include "base/time.h"

namespace velandra::storage {
namespace {

// bytes × fraction, rounded to the nearest integer with halves away from zero.
uint64_t scaleBytes(uint64_t bytes, double fraction) {
  double scaled = std::round(static_cast<double>(bytes) * fraction);
  // 2^64 is the first double past the range; a full counter may round up to it.
  constexpr double kLimit = 18446744073709551616.0;
  if (scaled >= kLimit) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(scaled);
}

}  // namespace

ClipResult Clip(int64_t prev, const sampler::Interval& iv) {
  const int64_t s = base::UnixNanos(iv.Start);
  const int64_t e = base::UnixNanos(iv.End);
  if (prev >= e) return {.Clipped = false, .Keep = false, .Given = &iv, .Cut = std::nullopt};
  if (prev <= s) return {.Clipped = false, .Keep = true, .Given = &iv, .Cut = std::nullopt};
  const double fraction = static_cast<double>(e - prev) / static_cast<double>(e - s);
  ClipResult r{.Clipped = true, .Keep = true, .Given = &iv, .Cut = iv};
  sampler::Interval& cut = *r.Cut;
  cut.Start = base::FromUnixNanos(prev);
  cut.Elapsed =
      base::Duration(static_cast<int64_t>(static_cast<double>(iv.Elapsed.count()) * fraction));
  cut.RXBytes = scaleBytes(iv.RXBytes, fraction);
  cut.TXBytes = scaleBytes(iv.TXBytes, fraction);
  return r;
}

std::array<uint8_t, 8> U64blob(uint64_t v) {
  std::array<uint8_t, 8> out{};
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v & 0xff);
    v >>= 8;
  }
  return out;
}

}  // namespace velandra::storage
