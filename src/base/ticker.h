// A periodic ticker that keeps at most one waiting tick: a consumer that falls
// behind gets one tick at once, then the schedule goes on. It reads and waits
// through a base::Clock, so a FakeClock drives it in tests.
//
//   base::Ticker ticker(clock, 10s);
//   while (ticker.Wait(*ctx)) step();
#pragma once

#include "base/clock.h"
#include "base/context.h"
#include "base/time.h"

namespace velandra::base {

class Ticker {
 public:
  // The first tick comes one period after construction; `period` must be
  // positive. `clock` must outlive the ticker.
  Ticker(Clock& clock, Duration period);

  // Blocks until the next tick (true) or until `ctx` is done (false). A done
  // context wins over a waiting tick.
  bool Wait(Context& ctx);

 private:
  Clock& clock_;
  Duration period_;
  Duration next_;
};

}  // namespace velandra::base
