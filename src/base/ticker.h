// A periodic ticker on the monotonic clock that keeps at most one waiting tick:
// a consumer that falls behind gets one tick at once, then the schedule goes on.
#pragma once

#include <chrono>

#include "base/context.h"
#include "base/time.h"

namespace velandra::base {

class Ticker {
 public:
  // The first tick comes one period after construction; `period` must be positive.
  explicit Ticker(Duration period);

  // Blocks until the next tick (true) or until `ctx` is done (false).
  bool wait(const Context& ctx);

 private:
  Duration period_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace velandra::base
