#include "base/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velandra::base {
namespace {

Time systemNow() {
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

TEST(RealClock, WallIsTheSystemClockAndMonoNeverGoesBack) {
  auto clock = NewRealClock();
  Duration last = Duration::zero();
  for (int i = 0; i < 1000; ++i) {
    Time before = systemNow();
    ClockReading r = clock->Now();
    Time after = systemNow();
    EXPECT_LE(before, r.Wall);
    EXPECT_LE(r.Wall, after);
    EXPECT_GE(r.Mono, last);
    last = r.Mono;
  }
}

TEST(FakeClock, MovesOnlyWhenTold) {
  Time start = FromUnixSeconds(1'740'834'309);
  FakeClock clock(start);
  EXPECT_EQ(clock.Now().Wall, start);
  EXPECT_EQ(clock.Now().Mono, Duration::zero());
  clock.Advance(10s);
  EXPECT_EQ(clock.Now().Wall, start + 10s);
  EXPECT_EQ(clock.Now().Mono, 10s);
  clock.SetWall(start - 1h);  // a jump back of the real-time clock
  EXPECT_EQ(clock.Now().Wall, start - 1h);
  EXPECT_EQ(clock.Now().Mono, 10s);
}

TEST(RealClock, WaitEndsOnceItsInstantHasPassedOrTheContextIsDone) {
  auto clock = NewRealClock();
  auto live = Context::WithTimeout(nullptr, std::chrono::seconds(30));
  Duration until = clock->Now().Mono + std::chrono::milliseconds(2);
  EXPECT_FALSE(clock->WaitUntil(*live, until));
  EXPECT_GE(clock->Now().Mono, until);
  // An instant already passed does not wait.
  EXPECT_FALSE(clock->WaitUntil(*live, Duration::zero()));

  auto stopped = Context::WithCancel(nullptr);
  std::jthread canceller([stopped] { stopped->Cancel(); });
  EXPECT_TRUE(clock->WaitUntil(*stopped, clock->Now().Mono + std::chrono::hours(1)));
}

// What ends a wait on the fake clock: a move that reaches the instant, from
// either setter, or the context; a move short of it does not.
TEST(FakeClock, WaitEndsOnlyWhenTimeReachesItsInstantOrTheContextIsDone) {
  enum class End { Advance, SetMono, Cancel };
  for (End end : {End::Advance, End::SetMono, End::Cancel}) {
    SCOPED_TRACE(static_cast<int>(end));
    FakeClock clock(FromUnixSeconds(1'740'834'309), 5s);
    auto guard = Context::WithTimeout(nullptr, 30s);
    auto ctx = Context::WithCancel(guard);
    auto waited = std::async(std::launch::async, [&] { return clock.WaitUntil(*ctx, 15s); });
    ASSERT_TRUE(clock.AwaitWaiters(1, *guard));
    EXPECT_EQ(clock.Deadlines(), std::vector<Duration>{15s});
    clock.Advance(9s);  // 14 s: short of the instant
    ASSERT_TRUE(clock.AwaitWaiters(1, *guard));
    switch (end) {
      case End::Advance:
        clock.Advance(1s);
        break;
      case End::SetMono:
        clock.SetMono(20s);
        break;
      case End::Cancel:
        ctx->Cancel();
        break;
    }
    EXPECT_EQ(waited.get(), end == End::Cancel);
    EXPECT_TRUE(clock.Deadlines().empty());
    EXPECT_FALSE(guard->Done());
  }
}

TEST(FakeClock, WaitForAPassedInstantOrOnADoneContextReturnsAtOnce) {
  FakeClock clock(FromUnixSeconds(1'740'834'309), 5s);
  auto live = Context::WithCancel(nullptr);
  EXPECT_FALSE(clock.WaitUntil(*live, 5s));
  EXPECT_FALSE(clock.WaitUntil(*live, 1s));
  auto done = Context::WithCancel(nullptr);
  done->Cancel();
  EXPECT_TRUE(clock.WaitUntil(*done, 1h));
  EXPECT_TRUE(clock.WaitUntil(*done, 1s));
}

TEST(FakeClock, SeesEveryWaiterAndWakesOnlyThoseReached) {
  FakeClock clock(FromUnixSeconds(1'740'834'309));
  auto guard = Context::WithTimeout(nullptr, 30s);
  auto late = std::async(std::launch::async, [&] { return clock.WaitUntil(*guard, 1h); });
  auto soon = std::async(std::launch::async, [&] { return clock.WaitUntil(*guard, 10s); });
  ASSERT_TRUE(clock.AwaitWaiters(2, *guard));
  EXPECT_EQ(clock.Deadlines(), (std::vector<Duration>{10s, 1h}));
  clock.Advance(10s);
  EXPECT_FALSE(soon.get());
  EXPECT_EQ(clock.Deadlines(), std::vector<Duration>{1h});
  clock.Advance(1h);
  EXPECT_FALSE(late.get());
}

TEST(FakeClock, AwaitingWaitersEndsWithItsContext) {
  FakeClock clock(FromUnixSeconds(1'740'834'309));
  auto stop = Context::WithCancel(nullptr);
  std::jthread canceller([stop] { stop->Cancel(); });
  EXPECT_FALSE(clock.AwaitWaiters(1, *stop));
}

}  // namespace
}  // namespace velandra::base
