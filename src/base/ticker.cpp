#include "base/ticker.h"

namespace velandra::base {

Ticker::Ticker(Duration period)
    : period_(period), next_(std::chrono::steady_clock::now() + period) {}

bool Ticker::wait(const Context& ctx) {
  auto now = std::chrono::steady_clock::now();
  if (now < next_ && ctx.wait_for(next_ - now)) return false;
  if (ctx.done()) return false;
  // Ticks missed while the consumer was busy collapse into this one.
  now = std::chrono::steady_clock::now();
  auto missed = (now - next_) / period_;
  next_ += period_ * (missed + 1);
  return true;
}

}  // namespace velandra::base
