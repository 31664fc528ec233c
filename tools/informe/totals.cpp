#include "totals.h"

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

uint64_t ahead(uint64_t so, double secs, int64_t remaining) {
  if (secs <= 0 || remaining <= 0) return so;
  return so + bytes(static_cast<double>(so) / secs * static_cast<double>(remaining));
}

}  // namespace

double Row::fraction(double secs) const {
  return Elapsed > 0 ? std::min(1.0, secs / static_cast<double>(Elapsed)) : 0;
}

double Row::Coverage() const { return std::min(RXCoverage(), TXCoverage()); }

int64_t LevelFor(const Period& p, int64_t now) {
  std::optional<int64_t> finest, whole;
  for (const auto& row : traffic::Levels) {
    auto kept = std::chrono::duration_cast<std::chrono::seconds>(row.Retention).count();
    if (p.Start < now - kept) continue;
    if (!finest) finest = row.Level;
    if (p.Start % row.Level == 0 && p.End % row.Level == 0) whole = row.Level;
  }
  return whole.value_or(finest.value_or(traffic::Levels.back().Level));
}

Row Total(const Period& p, int64_t level, std::span<const traffic::Bucket> buckets, int64_t now) {
  Row row{.P = p, .Level = level};
  row.Elapsed = std::clamp(now - p.Start, int64_t{0}, p.Seconds());
  // The first bucket that ends after the period's start.
  auto it = std::lower_bound(
      buckets.begin(), buckets.end(), p.Start - level + 1,
      [](const traffic::Bucket& b, int64_t s) { return base::UnixSeconds(b.Start) < s; });
  double rx = 0, tx = 0;
  for (; it != buckets.end(); ++it) {
    int64_t s = base::UnixSeconds(it->Start);
    if (s >= p.End) break;
    int64_t lo = std::max(s, p.Start), hi = std::min(s + level, p.End);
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

Forecast Project(const Row& row, int64_t now) {
  int64_t remaining = row.P.End - std::max(now, row.P.Start);
  if (now < row.P.Start) remaining = 0;
  return {ahead(row.RX, row.RXSecs, remaining), ahead(row.TX, row.TXSecs, remaining)};
}

}  // namespace velandra::informe
