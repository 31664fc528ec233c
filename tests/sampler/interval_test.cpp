#include "sampler/interval.h"

#include <gtest/gtest.h>

#include <limits>

namespace velandra::sampler {
namespace {

using base::Duration;
using namespace std::chrono_literals;

TEST(Rate, BitsPerSecond) {
  struct Case {
    uint64_t Bytes;
    Duration D;
    double Want;
  } cases[] = {
      {1000, 1s, 8000},
      {1000, 0s, 0},
      {1000, -1s, 0},
      {0, 1s, 0},
      {3, 1500ms, 16},
      {1, 1ns, 8e9},
      {std::numeric_limits<uint64_t>::max(), 1s, 8.0 * 18446744073709551615.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.D.count());
    EXPECT_DOUBLE_EQ(Rate(c.Bytes, c.D), c.Want);
  }
}

TEST(IntervalDuration, ElapsedWhenPositiveElseWallSpan) {
  const base::Time t0 = base::FromUnixSeconds(1'750'000'000);
  struct Case {
    Duration Elapsed;
    Duration Wall;
    Duration Want;
  } cases[] = {
      {59s, 60s, 59s},
      {0s, 60s, 60s},
      {-1s, 60s, 60s},
      {0s, -2s, -2s},
  };
  for (const Case& c : cases) {
    Interval iv{
        .Start = t0, .End = t0 + c.Wall, .Elapsed = c.Elapsed, .RXBytes = 750, .TXBytes = 1};
    EXPECT_EQ(iv.Duration(), c.Want);
    EXPECT_DOUBLE_EQ(iv.RXbps(), Rate(750, c.Want));
    EXPECT_DOUBLE_EQ(iv.TXbps(), Rate(1, c.Want));
  }
}

// The rates ignore the flags: the caller decides whether a direction counts.
TEST(IntervalRates, IgnoreValidity) {
  Interval iv{.Elapsed = 2s, .RXBytes = 1000, .TXBytes = 0, .RXValid = false};
  EXPECT_DOUBLE_EQ(iv.RXbps(), 4000);
}

}  // namespace
}  // namespace velandra::sampler
