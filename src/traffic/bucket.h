// The plain records of measured traffic: what one interval adds to one
// aggregate bucket, one bucket as the store reads it back, and the newest
// valid sample of one direction. The six amounts are one record shared by
// the first two.
//
//   for (const traffic::Contribution& c : aggregate::Split(iv)) upsert(c.Level, c.Bucket, c);
//   std::vector<traffic::Bucket> day = series[60];
//   traffic::Last rx{.End = end, .BPS = 800};
#pragma once

#include <cstdint>

#include "base/time.h"

namespace velandra::traffic {

// What one interface moved during one bucket, per direction.
struct Amounts {
  double RXBytes = 0;
  double TXBytes = 0;
  // Wall-clock seconds of the bucket covered by valid observation; 0 when the
  // coverage is not recorded.
  double RXSecs = 0;
  double TXSecs = 0;
  // Highest sample rate in the bucket, bits per second.
  double RXMax = 0;
  double TXMax = 0;

  bool operator==(const Amounts&) const = default;
};

// The part of one interval that falls into one bucket of one level. A direction
// that is not valid in the interval has bytes, seconds and maximum 0; its
// maxima are the interval's average rate.
struct Contribution : Amounts {
  int64_t Level = 0;
  // Bucket start in Unix seconds, a multiple of `Level`. Kept in seconds, as
  // stored, so that it stays exact at the ends of the time range.
  int64_t Bucket = 0;
  bool HasRX = false;
  bool HasTX = false;

  bool operator==(const Contribution&) const = default;
};

// One aggregate bucket as read back.
struct Bucket : Amounts {
  // The bucket's start (whole seconds, UTC).
  base::Time Start{};

  bool operator==(const Bucket&) const = default;
};

// The newest valid sample of one direction.
struct Last {
  base::Time End{};
  // The sample's rate in that direction, bits per second.
  double BPS = 0;

  bool operator==(const Last&) const = default;
};

}  // namespace velandra::traffic
