#include "traffic/period_total.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "traffic/levels.h"

namespace velandra::traffic {
namespace {

uint64_t bytes(double v) { return v > 0 ? static_cast<uint64_t>(std::llround(v)) : 0; }

bool holdsData(const Bucket& b) {
  return b.RXBytes != 0 || b.TXBytes != 0 || b.RXSecs != 0 || b.TXSecs != 0;
}

double seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

double PeriodTotal::fraction(double secs) const {
  return Elapsed > base::Duration::zero() ? std::min(1.0, secs / seconds(Elapsed)) : 0;
}

double PeriodTotal::Coverage() const { return std::min(RXCoverage(), TXCoverage()); }

void Tally::AddBucket(const Bucket& b, int64_t level) {
  int64_t start = base::UnixSeconds(p_.Start), end = base::UnixSeconds(p_.End);
  int64_t s = base::UnixSeconds(b.Start);
  int64_t lo = std::max(s, start), hi = std::min(s + level, end);
  if (level <= 0 || lo >= hi) return;
  double share = static_cast<double>(hi - lo) / static_cast<double>(level);
  if (share < 1 && holdsData(b)) approximate_ = true;
  rx_ += b.RXBytes * share;
  tx_ += b.TXBytes * share;
  rxSecs_ += b.RXSecs * share;
  txSecs_ += b.TXSecs * share;
}

void Tally::AddInterval(base::Time start, base::Time end, const IntervalBytes& iv) {
  base::Time lo = std::max(start, p_.Start), hi = std::min(end, p_.End);
  if (start >= end || lo >= hi) return;
  // In nanoseconds, as the store splits an interval over its buckets.
  double inside = static_cast<double>((hi - lo).count());
  double share = inside / static_cast<double>((end - start).count());
  if (iv.RXValid) {
    rx_ += static_cast<double>(iv.RX) * share;
    rxSecs_ += inside / 1e9;
  }
  if (iv.TXValid) {
    tx_ += static_cast<double>(iv.TX) * share;
    txSecs_ += inside / 1e9;
  }
}

PeriodTotal Tally::Result(int64_t level, base::Time now) const {
  PeriodTotal t{.P = p_, .Level = level};
  t.Elapsed = std::clamp<base::Duration>(now - p_.Start, base::Duration::zero(), p_.Length());
  t.RX = bytes(rx_);
  t.TX = bytes(tx_);
  t.RXSecs = rxSecs_;
  t.TXSecs = txSecs_;
  t.Approximate = approximate_;
  return t;
}

int64_t LevelFor(const Period& p, base::Time now) {
  std::optional<int64_t> finest, whole;
  int64_t start = base::UnixSeconds(p.Start), end = base::UnixSeconds(p.End);
  for (const auto& row : kLevels) {
    if (p.Start < now - row.Retention) continue;
    if (!finest) finest = row.Level;
    if (start % row.Level == 0 && end % row.Level == 0) whole = row.Level;
  }
  return whole.value_or(finest.value_or(kLevels.back().Level));
}

PeriodTotal SumBuckets(const Period& p, int64_t level, std::span<const Bucket> buckets,
                       base::Time now) {
  int64_t start = base::UnixSeconds(p.Start), end = base::UnixSeconds(p.End);
  // The first bucket that ends after the period's start.
  auto it =
      std::lower_bound(buckets.begin(), buckets.end(), start - level + 1,
                       [](const Bucket& b, int64_t s) { return base::UnixSeconds(b.Start) < s; });
  Tally tally(p);
  for (; it != buckets.end() && base::UnixSeconds(it->Start) < end; ++it) {
    tally.AddBucket(*it, level);
  }
  return tally.Result(level, now);
}

std::string FormatCoverage(double fraction) {
  return fmt::format("{:.1f} %", std::floor(fraction * 1000) / 10);
}

}  // namespace velandra::traffic
