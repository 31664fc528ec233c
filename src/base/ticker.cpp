#include "base/ticker.h"

namespace velandra::base {

Ticker::Ticker(Clock& clock, Duration period)
    : clock_(clock), period_(period), next_(clock.Now().Mono + period) {}

bool Ticker::Wait(Context& ctx) {
  if (clock_.WaitUntil(ctx, next_) || ctx.Done()) return false;
  // Ticks missed while the consumer was busy collapse into this one.
  auto missed = (clock_.Now().Mono - next_) / period_;
  next_ += period_ * (missed + 1);
  return true;
}

}  // namespace velandra::base
