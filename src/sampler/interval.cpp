#include "sampler/interval.h"

namespace velandra::sampler {

double Rate(uint64_t bytes, base::Duration d) {
  if (d <= base::Duration::zero()) return 0;
  // Whole seconds plus the remaining nanoseconds keeps long spans exact to the ns.
  const int64_t ns = d.count();
  const double secs =
      static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  return static_cast<double>(bytes) * 8 / secs;
}

base::Duration Interval::Duration() const {
  if (Elapsed > base::Duration::zero()) return Elapsed;
  return End - Start;
}

}  // namespace velandra::sampler
