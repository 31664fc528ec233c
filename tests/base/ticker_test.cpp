#include "base/ticker.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velandra::base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;

const Time kStart = FromUnixSeconds(1'767'225'600);
// The fake clock's monotonic reading at the ticker's creation: the schedule
// counts from there, not from zero.
constexpr Duration kCreated = std::chrono::seconds(7);

// Waits on another thread, so that the test can see what the wait waits for.
std::future<bool> waitAsync(Ticker& ticker, Context& ctx) {
  return std::async(std::launch::async, [&] { return ticker.Wait(ctx); });
}

// Time moved by `ahead` after the ticker was made: whether the first wait
// ticks at once, and which instant the wait after that tick waits for.
TEST(Ticker, ScheduleFromTheFakeClock) {
  struct Case {
    Duration Ahead;
    bool TickAtOnce;
    Duration NextWait;  // after the first tick, counted from creation
  };
  const Case cases[] = {
      {minutes(59), false, hours(2)},
      {hours(1), true, hours(2)},
      {hours(2), true, hours(3)},
      // Five ticks missed collapse into one; the phase is kept.
      {hours(5) + minutes(1), true, hours(6)},
      {hours(6) - std::chrono::nanoseconds(1), true, hours(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ahead " << c.Ahead.count() << "ns");
    FakeClock clock(kStart, kCreated);
    // Bounds every wait below, so a broken ticker fails instead of hanging.
    ContextPtr guard = Context::WithTimeout(nullptr, std::chrono::seconds(30));
    Ticker ticker(clock, hours(1));
    clock.Advance(c.Ahead);
    if (c.TickAtOnce) {
      EXPECT_TRUE(ticker.Wait(*guard));
    } else {
      auto first = waitAsync(ticker, *guard);
      ASSERT_TRUE(clock.AwaitWaiters(1, *guard));
      EXPECT_EQ(clock.Deadlines(), std::vector<Duration>{kCreated + hours(1)});
      clock.Advance(kCreated + hours(1) - clock.Now().Mono);
      EXPECT_TRUE(first.get());
    }
    auto next = waitAsync(ticker, *guard);
    ASSERT_TRUE(clock.AwaitWaiters(1, *guard));
    EXPECT_EQ(clock.Deadlines(), std::vector<Duration>{kCreated + c.NextWait});
    clock.Advance(kCreated + c.NextWait - clock.Now().Mono);
    EXPECT_TRUE(next.get());
    EXPECT_FALSE(guard->Done());
  }
}

TEST(Ticker, DoneContextWinsOverAWaitingTick) {
  FakeClock clock(kStart);
  Ticker ticker(clock, hours(1));
  clock.Advance(hours(2));
  auto ctx = Context::WithCancel(nullptr);
  ctx->Cancel();
  EXPECT_FALSE(ticker.Wait(*ctx));
  // The tick still waits for a live context.
  auto live = Context::WithTimeout(nullptr, std::chrono::seconds(30));
  EXPECT_TRUE(ticker.Wait(*live));
  EXPECT_FALSE(live->Done());
}

TEST(Ticker, CancelEndsAWaitOnTheFakeClock) {
  FakeClock clock(kStart);
  Ticker ticker(clock, hours(1));
  auto ctx = Context::WithCancel(nullptr);
  auto waiting = waitAsync(ticker, *ctx);
  auto guard = Context::WithTimeout(nullptr, std::chrono::seconds(30));
  ASSERT_TRUE(clock.AwaitWaiters(1, *guard));
  ctx->Cancel();
  EXPECT_FALSE(waiting.get());
  EXPECT_TRUE(clock.Deadlines().empty());
  EXPECT_EQ(clock.Now().Mono, Duration::zero());
}

TEST(Ticker, RealClockTicks) {
  auto clock = NewRealClock();
  Ticker ticker(*clock, milliseconds(1));
  auto guard = Context::WithTimeout(nullptr, std::chrono::seconds(30));
  Duration last = clock->Now().Mono;
  int ticks = 0;
  for (int i = 0; i < 3 && ticker.Wait(*guard); ++i) {
    ++ticks;
    // Each tick comes at or after its instant on the clock's own reading.
    Duration now = clock->Now().Mono;
    EXPECT_GT(now, last);
    last = now;
  }
  EXPECT_EQ(ticks, 3);
}

TEST(Ticker, CancelEndsARealWait) {
  auto clock = NewRealClock();
  Ticker ticker(*clock, hours(1));
  auto ctx = Context::WithCancel(nullptr);
  std::jthread canceller([ctx] { ctx->Cancel(); });
  EXPECT_FALSE(ticker.Wait(*ctx));
}

}  // namespace
}  // namespace velandra::base
