// From one interface's buckets at one level to what a graph shows: a value
// per pixel column (the window's summary statistics are in stats.h).
//
// Pure: no clock, no input or output, no state. The order of the
// buckets does not matter.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/time.h"
#include "traffic/bucket.h"

namespace velandra::graph {

// One pixel column of the plot.
struct Column {
  double RXBytes = 0;
  double TXBytes = 0;
  // Seconds of valid observation attributed to the column.
  double RXSecs = 0;
  double TXSecs = 0;
  // Rates in bits per second, meaningful only with the matching flag.
  double RX = 0;
  double TX = 0;
  // At least half of the column's duration was observed in that direction.
  bool RXOK = false;
  bool TXOK = false;

  bool operator==(const Column&) const = default;
};

// Exactly n columns (none when n <= 0) covering the window (end - span, end]
// in equal widths. level is the bucket width in seconds.
std::vector<Column> Columns(std::span<const traffic::Bucket> buckets, int64_t level, base::Time end,
                            base::Duration span, int64_t n);

}  // namespace velandra::graph
