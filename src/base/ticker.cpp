#include "base/ticker.h"

namespace velandra::base {

Ticker::Ticker(Duration period, Now now)
    : period_(period),
      now_(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })),
      next_(now_() + period) {}

bool Ticker::wait(const Context& ctx) {
  for (auto now = now_(); now < next_; now = now_()) {
    if (ctx.wait_for(next_ - now)) return false;
  }
  if (ctx.done()) return false;
  // Ticks missed while the consumer was busy collapse into this one.
  auto missed = (now_() - next_) / period_;
  next_ += period_ * (missed + 1);
  return true;
}

}  // namespace velandra::base
