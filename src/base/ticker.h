// A periodic ticker on the monotonic clock that keeps at most one waiting tick:
// a consumer that falls behind gets one tick at once, then the schedule goes on.
#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/time.h"

namespace velandra::base {

class Ticker {
 public:
  // Monotonic time as the ticker reads it.
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // The first tick comes one period after construction; `period` must be
  // positive. `now` replaces the steady clock as the ticker's reading of time
  // (for tests that step the schedule); the waiting itself is always real.
  explicit Ticker(Duration period, Now now = {});

  // Blocks until the next tick (true) or until `ctx` is done (false). A done
  // context wins over a waiting tick.
  bool wait(const Context& ctx);

 private:
  Duration period_;
  Now now_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace velandra::base
