#include "informe/totals.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velandra::informe {
namespace {

uint64_t bytes(double v) { return v > 0 ? static_cast<uint64_t>(std::llround(v)) : 0; }

double seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

uint64_t ahead(uint64_t so, double secs, base::Duration remaining) {
  if (secs <= 0 || remaining <= base::Duration::zero()) return so;
  return so + bytes(static_cast<double>(so) / secs * seconds(remaining));
}

}  // namespace

Forecast Project(const Row& row, base::Time now) {
  base::Duration remaining = row.P.End - std::max(now, row.P.Start);
  if (now < row.P.Start) remaining = base::Duration::zero();
  return {ahead(row.RX, row.RXSecs, remaining), ahead(row.TX, row.TXSecs, remaining),
          row.Coverage()};
}

}  // namespace velandra::informe
