// The pure rules of committing: cutting an interval at the stored history and
// the column encodings of a sample row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sampler/interval.h"

namespace velandra::storage {

struct ClipResult {
  // The interval overlapped the stored history and was cut to begin at its end.
  bool Clipped = false;
  // False when the interval lies wholly within the stored history.
  bool Keep = false;

  // The interval to store: the given one, or its cut copy when clipped.
  const sampler::Interval& Interval() const { return Cut ? *Cut : *Given; }

  const sampler::Interval* Given = nullptr;
  std::optional<sampler::Interval> Cut;
};

// Cuts `iv` so that it begins no earlier than `prev`, the end of the latest
// stored sample of its interface in Unix nanoseconds (0 when none). A cut keeps
// the interval's rate: bytes and elapsed time shrink by the same fraction.
// Only a cut copies the interval; otherwise the result refers to `iv`, which
// must outlive it.
ClipResult Clip(int64_t prev, const sampler::Interval& iv);

// The 8-byte big-endian form of a counter reading.
std::array<uint8_t, 8> U64blob(uint64_t v);

// The rate, or SQL NULL when its direction is not valid.
inline std::optional<double> NullRate(bool valid, double rate) {
  return valid ? std::optional<double>(rate) : std::nullopt;
}

}  // namespace velandra::storage
