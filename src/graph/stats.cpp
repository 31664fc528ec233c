#include <algorithm>

#include "graph/stats.h"

namespace velandra::graph {

namespace {

// One direction's running sums over the buckets of the window.
struct DirSums {
  double Bytes = 0;
  double Secs = 0;
  double MaxAvg = 0;
  double Peak = 0;

  void Add(double bucketBytes, double bucketSecs, double bucketMax, double weight) {
    // A bucket without observed time says nothing about the rate.
    if (!(bucketSecs > 0)) return;
    Bytes += bucketBytes * weight;
    Secs += bucketSecs * weight;
    Peak = std::max(Peak, bucketMax);
    // The bucket's own average, whatever share of it lies in the window.
    MaxAvg = std::max(MaxAvg, bucketBytes * 8 / bucketSecs);
  }

  DirStats Finish(double spanSecs) const {
    DirStats d;
    if (Secs > 0) {
      d.Avg = Bytes * 8 / Secs;
      d.MaxAvg = MaxAvg;
      d.Peak = Peak;
      d.OK = true;
    }
    // An empty window has no coverage to speak of rather than 0/0.
    d.Coverage = spanSecs > 0 ? Secs / spanSecs : 0;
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
    rx.Add(b.RXBytes, b.RXSecs, b.RXMax, weight);
    tx.Add(b.TXBytes, b.TXSecs, b.TXMax, weight);
  }

  const double spanSecs = static_cast<double>(span.count()) / 1e9;
  return Stats{rx.Finish(spanSecs), tx.Finish(spanSecs)};
}

}  // namespace velandra::graph
