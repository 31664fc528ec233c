#include "graph/columns.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velandra::graph {

namespace {

// Seconds from `origin` to `t`. Taking the difference in integer nanoseconds
// first keeps nanosecond precision, which absolute Unix seconds in a double
// would not.
double secondsSince(base::Time origin, base::Time t) {
  return static_cast<double>((t - origin).count()) / 1e9;
}

double seconds(base::Duration d) { return static_cast<double>(d.count()) / 1e9; }

// The column index of a position, clamped into [lo, hi] before it becomes an
// integer, so that no far-off value can overflow the conversion.
int64_t clampIndex(double x, int64_t lo, int64_t hi) {
  if (!(x >= static_cast<double>(lo))) return lo;
  if (x >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(x);
}

// The rates of the buckets that fed one direction of a column. The column's
// rate is their mean weighted by observed seconds, so it lies between the
// lowest and the highest; the two sums round apart, and clamping keeps a
// constant rate exact instead of one last bit above, which would cost the
// value axis an extra step.
struct RateBounds {
  double Lo = std::numeric_limits<double>::infinity();
  double Hi = -std::numeric_limits<double>::infinity();
  // Bytes without observed seconds raise the rate past every bucket's.
  bool Bounded = true;

  void Add(double bytes, double secs) {
    if (!(secs > 0)) {
      if (bytes != 0) Bounded = false;
      return;
    }
    const double rate = bytes * 8 / secs;
    Lo = std::min(Lo, rate);
    Hi = std::max(Hi, rate);
  }
  double Clamp(double rate) const { return Bounded && Lo <= Hi ? std::clamp(rate, Lo, Hi) : rate; }
};

struct ColumnBounds {
  RateBounds RX;
  RateBounds TX;
};

void addShare(Column& c, ColumnBounds& bounds, const traffic::Bucket& b, double f) {
  c.RXBytes += f * b.RXBytes;
  c.TXBytes += f * b.TXBytes;
  c.RXSecs += f * b.RXSecs;
  c.TXSecs += f * b.TXSecs;
  bounds.RX.Add(b.RXBytes, b.RXSecs);
  bounds.TX.Add(b.TXBytes, b.TXSecs);
}

// The rate over the observed seconds, drawn only when at least half of the
// column was observed.
void settleRates(Column& c, const ColumnBounds& bounds, double width) {
  if (c.RXSecs >= width / 2 && c.RXSecs > 0) {
    c.RX = bounds.RX.Clamp(c.RXBytes * 8 / c.RXSecs);
    c.RXOK = true;
  }
  if (c.TXSecs >= width / 2 && c.TXSecs > 0) {
    c.TX = bounds.TX.Clamp(c.TXBytes * 8 / c.TXSecs);
    c.TXOK = true;
  }
}

}  // namespace

std::vector<Column> Columns(std::span<const traffic::Bucket> buckets, int64_t level, base::Time end,
                            base::Duration span, int64_t n) {
  if (n <= 0) return {};
  std::vector<Column> cols(static_cast<size_t>(n));
  // An empty or negative window has no width to share out.
  if (span <= base::Duration::zero()) return cols;
  std::vector<ColumnBounds> bounds(static_cast<size_t>(n));

  // Positions are seconds from the window start: tStart = 0, tEnd = spanS.
  const base::Time start = end - span;
  const double tEnd = seconds(span);
  const double w = tEnd / static_cast<double>(n);

  for (const traffic::Bucket& b : buckets) {
    const double bS = secondsSince(start, b.Start);
    const double bE = std::min(bS + static_cast<double>(level), tEnd);
    // The bucket in progress counts only up to the window end.
    const double dur = bE - bS;
    if (!(dur > 0)) continue;
    // The share before the window start is dropped, not spread.
    const double s = std::max(bS, 0.0);
    if (s >= bE) continue;

    const int64_t first = clampIndex(std::floor(s / w), 0, n);
    const int64_t last = clampIndex(std::ceil(bE / w), 0, n) - 1;
    for (int64_t i = first; i <= last; ++i) {
      const double cs = static_cast<double>(i) * w;
      const double ov = std::min(bE, cs + w) - std::max(s, cs);
      if (ov <= 0) continue;
      addShare(cols[static_cast<size_t>(i)], bounds[static_cast<size_t>(i)], b, ov / dur);
    }
  }

  for (size_t i = 0; i < cols.size(); ++i) settleRates(cols[i], bounds[i], w);
  return cols;
}

}  // namespace velandra::graph
