#include <algorithm>

#include "graph/columns.h"

namespace velandra::graph {

namespace {

// One direction's running sums over the buckets of the window.
struct DirSums {
  double bytes = 0;
  double secs = 0;
  double maxAvg = 0;
  double peak = 0;

  void add(double bucketBytes, double bucketSecs, double bucketMax, double weight) {
    // A bucket without observed time says nothing about the rate.
    if (!(bucketSecs > 0)) return;
    bytes += bucketBytes * weight;
    secs += bucketSecs * weight;
    peak = std::max(peak, bucketMax);
    // The bucket's own average, whatever share of it lies in the window.
    maxAvg = std::max(maxAvg, bucketBytes * 8 / bucketSecs);
  }

  DirStats finish(double spanSecs) const {
    DirStats d;
    if (secs > 0) {
      d.Avg = bytes * 8 / secs;
      d.MaxAvg = maxAvg;
      d.Peak = peak;
      d.OK = true;
    }
    // An empty window has no coverage to speak of rather than 0/0.
    d.Coverage = spanSecs > 0 ? secs / spanSecs : 0;
    return d;
  }
};

}  // namespace

Stats ComputeStats(std::span<const traffic::Bucket> buckets, int64_t level, base::Time end,
                   base::Duration span) {
  const int64_t startU = base::UnixSeconds(end - span);
  const int64_t endU = base::UnixSeconds(end);

  DirSums rx, tx;
  for (const traffic::Bucket& b : buckets) {
    const int64_t bS = base::UnixSeconds(b.Start);
    const int64_t bE = std::min(bS + level, endU);
    if (bE <= bS || bE <= startU) continue;
    const double weight =
        bS >= startU ? 1.0 : static_cast<double>(bE - startU) / static_cast<double>(bE - bS);
    rx.add(b.RXBytes, b.RXSecs, b.RXMax, weight);
    tx.add(b.TXBytes, b.TXSecs, b.TXMax, weight);
  }

  const double spanSecs = static_cast<double>(span.count()) / 1e9;
  return Stats{rx.finish(spanSecs), tx.finish(spanSecs)};
}

}  // namespace velandra::graph
