#include "informe/totals.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "traffic/levels.h"

namespace velandra::informe {
namespace {

uint64_t bytes(double v) { return v > 0 ? static_cast<uint64_t>(std::llround(v)) : 0; }

bool holdsData(const traffic::Bucket& b) {
  return b.RXBytes != 0 || b.TXBytes != 0 || b.RXSecs != 0 || b.TXSecs != 0;
}

double seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

uint64_t ahead(uint64_t so, double secs, base::Duration remaining) {
  if (secs <= 0 || remaining <= base::Duration::zero()) return so;
  return so + bytes(static_cast<double>(so) / secs * seconds(remaining));
}

}  // namespace

double Row::fraction(double secs) const {
  return Elapsed > base::Duration::zero() ? std::min(1.0, secs / seconds(Elapsed)) : 0;
}

double Row::Coverage() const { return std::min(RXCoverage(), TXCoverage()); }

int64_t LevelFor(const Period& p, base::Time now) {
  std::optional<int64_t> finest, whole;
  int64_t start = base::UnixSeconds(p.Start), end = base::UnixSeconds(p.End);
  for (const auto& row : traffic::kLevels) {
    if (p.Start < now - row.Retention) continue;
    if (!finest) finest = row.Level;
    if (start % row.Level == 0 && end % row.Level == 0) whole = row.Level;
  }
  return whole.value_or(finest.value_or(traffic::kLevels.back().Level));
}

Row Total(const Period& p, int64_t level, std::span<const traffic::Bucket> buckets,
          base::Time now) {
  Row row{.P = p, .Level = level};
  row.Elapsed = std::clamp<base::Duration>(now - p.Start, base::Duration::zero(), p.Length());
  int64_t start = base::UnixSeconds(p.Start), end = base::UnixSeconds(p.End);
  // The first bucket that ends after the period's start.
  auto it = std::lower_bound(
      buckets.begin(), buckets.end(), start - level + 1,
      [](const traffic::Bucket& b, int64_t s) { return base::UnixSeconds(b.Start) < s; });
  double rx = 0, tx = 0;
  for (; it != buckets.end(); ++it) {
    int64_t s = base::UnixSeconds(it->Start);
    if (s >= end) break;
    int64_t lo = std::max(s, start), hi = std::min(s + level, end);
    if (lo >= hi) continue;
    double share = static_cast<double>(hi - lo) / static_cast<double>(level);
    if (share < 1 && holdsData(*it)) row.Approximate = true;
    rx += it->RXBytes * share;
    tx += it->TXBytes * share;
    row.RXSecs += it->RXSecs * share;
    row.TXSecs += it->TXSecs * share;
  }
  row.RX = bytes(rx);
  row.TX = bytes(tx);
  return row;
}

Forecast Project(const Row& row, base::Time now) {
  base::Duration remaining = row.P.End - std::max(now, row.P.Start);
  if (now < row.P.Start) remaining = base::Duration::zero();
  return {ahead(row.RX, row.RXSecs, remaining), ahead(row.TX, row.TXSecs, remaining)};
}

}  // namespace velandra::informe
