#include "base/ticker.h"

#include <gtest/gtest.h>

#include <atomic>

namespace velandra::base {
namespace {

using steady = std::chrono::steady_clock;

// A monotonic reading that moves only when the test says so. The ticker's
// waiting is real, so waits that must not end are cut short by a context.
class SteppedTime {
 public:
  Ticker::Now now() {
    return [this] { return steady::time_point(Duration(ns_.load())); };
  }
  void advance(Duration d) { ns_ += d.count(); }

 private:
  std::atomic<int64_t> ns_{1'000'000'000};
};

// Whether a tick is ready now: a waiting tick is taken at once, otherwise
// the short context ends the wait.
bool tick_ready(Ticker& t) {
  auto brief = Context::with_timeout(nullptr, std::chrono::milliseconds(20));
  return t.wait(*brief);
}

TEST(Ticker, NoTickBeforeThePeriod) {
  SteppedTime time;
  Ticker ticker(std::chrono::hours(1), time.now());
  time.advance(std::chrono::minutes(59));
  EXPECT_FALSE(tick_ready(ticker));
  time.advance(std::chrono::minutes(1));
  EXPECT_TRUE(tick_ready(ticker));
  EXPECT_FALSE(tick_ready(ticker));
}

TEST(Ticker, MissedTicksCollapseIntoOne) {
  SteppedTime time;
  Ticker ticker(std::chrono::hours(1), time.now());
  time.advance(std::chrono::hours(5) + std::chrono::minutes(1));  // five ticks missed
  EXPECT_TRUE(tick_ready(ticker));
  EXPECT_FALSE(tick_ready(ticker));
  // The schedule keeps its phase: the next tick is at 6 h, not 6 h 1 min.
  time.advance(std::chrono::minutes(59) - std::chrono::nanoseconds(1));
  EXPECT_FALSE(tick_ready(ticker));
  time.advance(std::chrono::nanoseconds(1));
  EXPECT_TRUE(tick_ready(ticker));
  EXPECT_FALSE(tick_ready(ticker));
}

TEST(Ticker, DoneContextWinsOverAWaitingTick) {
  SteppedTime time;
  Ticker ticker(std::chrono::hours(1), time.now());
  time.advance(std::chrono::hours(2));
  auto ctx = Context::with_cancel(nullptr);
  ctx->cancel();
  EXPECT_FALSE(ticker.wait(*ctx));
  EXPECT_TRUE(tick_ready(ticker));  // still waiting for a live context
}

TEST(Ticker, RealClockTicks) {
  Ticker ticker(std::chrono::milliseconds(1));
  auto guard = Context::with_timeout(nullptr, std::chrono::seconds(30));
  int ticks = 0;
  for (int i = 0; i < 3 && ticker.wait(*guard); ++i) ++ticks;
  EXPECT_EQ(ticks, 3);
}

TEST(Ticker, CancelEndsAWait) {
  Ticker ticker(std::chrono::hours(1));
  auto ctx = Context::with_cancel(nullptr);
  std::jthread canceller([ctx] { ctx->cancel(); });
  EXPECT_FALSE(ticker.wait(*ctx));
}

}  // namespace
}  // namespace velandra::base
