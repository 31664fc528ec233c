// The summary statistics of one interface's buckets over a graph's window:
// average, highest bucket average, peak and coverage per direction.
//
//   graph::Stats s = graph::ComputeStats(buckets, 300, now, 24h);
//   if (s.RX.OK) ... s.RX.Avg ...
//
// Pure: no clock, no input or output, no state. The order of the buckets does
// not matter.
#pragma once

#include <cstdint>
#include <span>

#include "base/time.h"
#include "traffic/bucket.h"

namespace velandra::graph {

// One direction's statistics over a window, bits per second.
struct DirStats {
  // Bytes over observed seconds in the window.
  double Avg = 0;
  // Highest average of a single bucket.
  double MaxAvg = 0;
  // Highest single-sample rate of any bucket.
  double Peak = 0;
  // Observed seconds over the window's length; 1 = fully observed, not clamped.
  double Coverage = 0;
  // Some observed time lies in the window; otherwise Avg, MaxAvg and Peak are 0.
  bool OK = false;

  bool operator==(const DirStats&) const = default;
};

struct Stats {
  DirStats RX;
  DirStats TX;

  bool operator==(const Stats&) const = default;
};

// The statistics of the window (end - span, end], in whole seconds.
Stats ComputeStats(std::span<const traffic::Bucket> buckets, int64_t level, base::Time end,
                   base::Duration span);

}  // namespace velandra::graph
