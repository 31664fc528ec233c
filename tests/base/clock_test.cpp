#include "base/clock.h"

#include <gtest/gtest.h>

namespace velandra::base {
namespace {

Time system_now() {
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

TEST(RealClock, WallIsTheSystemClockAndMonoNeverGoesBack) {
  auto clock = NewRealClock();
  Duration last = Duration::zero();
  for (int i = 0; i < 1000; ++i) {
    Time before = system_now();
    ClockReading r = clock->Now();
    Time after = system_now();
    EXPECT_LE(before, r.wall);
    EXPECT_LE(r.wall, after);
    EXPECT_GE(r.mono, last);
    last = r.mono;
  }
}

TEST(FakeClock, MovesOnlyWhenTold) {
  Time start = from_unix_seconds(1'740'834'309);
  FakeClock clock(start);
  EXPECT_EQ(clock.Now().wall, start);
  EXPECT_EQ(clock.Now().mono, Duration::zero());
  clock.Advance(10s);
  EXPECT_EQ(clock.Now().wall, start + 10s);
  EXPECT_EQ(clock.Now().mono, 10s);
  clock.SetWall(start - 1h);  // a jump back of the real-time clock
  EXPECT_EQ(clock.Now().wall, start - 1h);
  EXPECT_EQ(clock.Now().mono, 10s);
}

}  // namespace
}  // namespace velandra::base
