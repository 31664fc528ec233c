#include "aggregate/split.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <vector>

#include "base/logger.h"
#include "collector/reader.h"
#include "sampler/sampler.h"
#include "traffic/levels.h"

namespace velandra::aggregate {
namespace {

using base::Duration;
using base::Time;
using sampler::Interval;
using traffic::Contribution;
using namespace std::chrono_literals;

// 2025-06-15 00:00:00 UTC.
constexpr int64_t kDay = 1'749'945'600;

Time at(int64_t secondsOfDay, Duration extra = 0s) {
  return base::FromUnixSeconds(kDay + secondsOfDay) + extra;
}
constexpr int64_t hms(int64_t h, int64_t m, int64_t s) { return h * 3600 + m * 60 + s; }

Interval interval(Time start, Time end, Duration elapsed, uint64_t rx, uint64_t tx,
                  bool rxValid = true, bool txValid = true) {
  return Interval{.Name = "eth0",
                  .Index = 2,
                  .BootID = "b",
                  .Start = start,
                  .End = end,
                  .Elapsed = elapsed,
                  .RXBytes = rx,
                  .TXBytes = tx,
                  .RXValid = rxValid,
                  .TXValid = txValid};
}

Contribution contribution(int64_t level, int64_t bucket, double rx, double tx, double secs,
                          double rxMax, double txMax, bool hasRX = true, bool hasTX = true) {
  Contribution c;
  c.Level = level;
  c.Bucket = bucket;
  c.RXBytes = hasRX ? rx : 0;
  c.TXBytes = hasTX ? tx : 0;
  c.RXSecs = hasRX ? secs : 0;
  c.TXSecs = hasTX ? secs : 0;
  c.RXMax = hasRX ? rxMax : 0;
  c.TXMax = hasTX ? txMax : 0;
  c.HasRX = hasRX;
  c.HasTX = hasTX;
  return c;
}

TEST(Split, IntervalAcrossMinuteBoundary) {
  // 10:00:30 to 10:01:30, 6000 bytes received and 1200 sent over 60 s.
  struct Case {
    const char* Name;
    bool RxValid, TxValid;
  } cases[] = {{"both", true, true}, {"tx invalid", true, false}, {"rx invalid", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Interval iv =
        interval(at(hms(10, 0, 30)), at(hms(10, 1, 30)), 60s, 6000, 1200, c.RxValid, c.TxValid);
    const double rx = 800, tx = 160;
    std::vector<Contribution> want = {
        contribution(60, kDay + hms(10, 0, 0), 3000, 600, 30, rx, tx, c.RxValid, c.TxValid),
        contribution(60, kDay + hms(10, 1, 0), 3000, 600, 30, rx, tx, c.RxValid, c.TxValid),
        contribution(1800, kDay + hms(10, 0, 0), 6000, 1200, 60, rx, tx, c.RxValid, c.TxValid),
        contribution(21600, kDay + hms(6, 0, 0), 6000, 1200, 60, rx, tx, c.RxValid, c.TxValid),
    };
    EXPECT_EQ(Split(iv), want);
  }
}

TEST(Split, AlignedIntervalHasOneBucketPerLevel) {
  std::vector<Contribution> got =
      Split(interval(at(hms(10, 0, 0)), at(hms(10, 1, 0)), 60s, 6000, 0));
  std::vector<Contribution> want = {
      contribution(60, kDay + hms(10, 0, 0), 6000, 0, 60, 800, 0),
      contribution(1800, kDay + hms(10, 0, 0), 6000, 0, 60, 800, 0),
      contribution(21600, kDay + hms(6, 0, 0), 6000, 0, 60, 800, 0),
  };
  EXPECT_EQ(got, want);
}

// A bucket ends where the next begins.
TEST(SplitLevel, BoundariesBelongToTheLaterBucket) {
  struct Case {
    const char* Name;
    int64_t Start, End;
    Duration Past;
    std::vector<int64_t> Buckets;
  } cases[] = {
      {"ends on boundary", hms(10, 0, 30), hms(10, 1, 0), 0ns, {hms(10, 0, 0)}},
      {"starts on boundary", hms(10, 1, 0), hms(10, 1, 10), 0ns, {hms(10, 1, 0)}},
      {"one ns past boundary", hms(10, 0, 30), hms(10, 1, 0), 1ns, {hms(10, 0, 0), hms(10, 1, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Contribution> got =
        SplitLevel(60, interval(at(c.Start), at(c.End, c.Past), 30s, 100, 100));
    ASSERT_EQ(got.size(), c.Buckets.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Bucket, kDay + c.Buckets[i]);
  }
}

// Bytes follow the wall span; the maximum follows the monotonic Elapsed.
TEST(SplitLevel, BytesByWallSpanRateByElapsed) {
  std::vector<Contribution> got =
      SplitLevel(60, interval(at(hms(10, 0, 30)), at(hms(10, 1, 30)), 59s, 6000, 0));
  ASSERT_EQ(got.size(), 2u);
  for (const Contribution& c : got) {
    EXPECT_DOUBLE_EQ(c.RXBytes, 3000);
    EXPECT_DOUBLE_EQ(c.RXSecs, 30);
    EXPECT_DOUBLE_EQ(c.RXMax, 6000.0 * 8 / 59);
  }
}

TEST(Split, NoContributionsWithoutWallSpanOrValidDirection) {
  struct Case {
    const char* Name;
    Interval Iv;
  } cases[] = {
      {"no valid direction",
       interval(at(hms(10, 0, 0)), at(hms(10, 1, 0)), 60s, 6000, 6000, false, false)},
      {"end equals start", interval(at(hms(10, 0, 0)), at(hms(10, 0, 0)), 1s, 10, 10)},
      {"end before start", interval(at(hms(10, 0, 0)), at(hms(10, 0, 0), -500ms), 1s, 10, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(Split(c.Iv).empty());
  }
}

// The sampler accepts a wall clock stepped back 1.5 s in a 1 s span; the
// aggregation must then add nothing.
TEST(Split, BackwardIntervalFromSamplerContributesNothing) {
  auto sink = std::make_shared<base::MemorySink>();
  sampler::Sampler s(10s, std::make_shared<base::Logger>(sink));
  std::vector<collector::Counter> a{{.Name = "eth0", .Index = 2, .RX = 0, .RXOK = true}};
  std::vector<collector::Counter> b{{.Name = "eth0", .Index = 2, .RX = 1000, .RXOK = true}};
  s.Observe(at(hms(10, 0, 0)), 10s, "b", a);
  std::vector<Interval> ivs = s.Observe(at(hms(10, 0, 0), -500ms), 11s, "b", b);
  ASSERT_EQ(ivs.size(), 1u);
  EXPECT_TRUE(Split(ivs[0]).empty());
}

// Over the buckets of one level a direction's bytes add up to the interval's
// and the seconds to the wall span; keys are consecutive multiples of the level.
TEST(SplitLevel, ContributionsAddUpAndAlign) {
  const Time start = at(hms(17, 58, 7), 123'456'789ns);
  const Time end = at(hms(18, 4, 59), 987'654'321ns);
  const Interval iv = interval(start, end, 412s, 987'654'321'987ULL, 12'345, true, true);
  const double span = std::chrono::duration<double>(end - start).count();
  for (const traffic::LevelRow& row : traffic::kLevels) {
    SCOPED_TRACE(row.Label);
    std::vector<Contribution> got = SplitLevel(row.Level, iv);
    ASSERT_FALSE(got.empty());
    double rx = 0, tx = 0, secs = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Level, row.Level);
      EXPECT_EQ(got[i].Bucket % row.Level, 0);
      if (i > 0) {
        EXPECT_EQ(got[i].Bucket, got[i - 1].Bucket + row.Level);
      }
      EXPECT_DOUBLE_EQ(got[i].RXMax, iv.RXbps());
      rx += got[i].RXBytes;
      tx += got[i].TXBytes;
      secs += got[i].RXSecs;
    }
    EXPECT_LE(got.front().Bucket, base::UnixSeconds(start));
    EXPECT_GT(got.back().Bucket + row.Level, base::UnixSeconds(end));
    EXPECT_NEAR(rx, 987'654'321'987.0, 1e-3);
    EXPECT_NEAR(tx, 12'345.0, 1e-9);
    EXPECT_NEAR(secs, span, 1e-9);
  }
  // 17:58:07 to 18:04:59 touches 7 minutes, two half hours and two 6-hour buckets,
  // each pair split at 18:00.
  EXPECT_EQ(SplitLevel(60, iv).size(), 7u);
  EXPECT_EQ(SplitLevel(1800, iv).size(), 2u);
  std::vector<Contribution> sixHours = SplitLevel(21600, iv);
  ASSERT_EQ(sixHours.size(), 2u);
  EXPECT_EQ(sixHours[0].Bucket, kDay + hms(12, 0, 0));
  EXPECT_EQ(sixHours[1].Bucket, kDay + hms(18, 0, 0));
}

// Floor division aligns instants before the epoch like later ones.
TEST(SplitLevel, InstantsBeforeEpoch) {
  std::vector<Contribution> got = SplitLevel(
      60, interval(base::FromUnixSeconds(-90), base::FromUnixSeconds(30), 120s, 1200, 0));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Bucket, -120);
  EXPECT_EQ(got[1].Bucket, -60);
  EXPECT_EQ(got[2].Bucket, 0);
  EXPECT_DOUBLE_EQ(got[0].RXBytes, 300);
  EXPECT_DOUBLE_EQ(got[1].RXBytes, 600);
  EXPECT_DOUBLE_EQ(got[2].RXBytes, 300);

  got = SplitLevel(21600, interval(base::FromUnixSeconds(-1), base::FromUnixSeconds(1), 2s, 2, 0));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Bucket, -21600);
  EXPECT_EQ(got[1].Bucket, 0);
}

// Levels that would divide by zero or never end the loop yield nothing.
TEST(SplitLevel, NonPositiveLevelYieldsNothing) {
  const Interval iv = interval(at(hms(10, 0, 0)), at(hms(10, 1, 0)), 60s, 1, 1);
  for (int64_t level : {int64_t{0}, int64_t{-60}, std::numeric_limits<int64_t>::min()}) {
    EXPECT_TRUE(SplitLevel(level, iv).empty()) << level;
  }
}

// Intervals at the ends of the representable range must neither overflow nor loop.
TEST(SplitLevel, EdgesOfTheTimeRange) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  std::vector<Contribution> got = SplitLevel(60, interval(base::FromUnixNanos(max - 30'000'000'000),
                                                          base::FromUnixNanos(max), 30s, 10, 0));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().Bucket % 60, 0);
  got = SplitLevel(21600, interval(base::FromUnixNanos(min),
                                   base::FromUnixNanos(min + 1'000'000'000), 1s, 10, 0));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Bucket % 21600, 0);
  EXPECT_DOUBLE_EQ(got[0].RXBytes, 10);
}

TEST(FloorDiv, RoundsTowardMinusInfinity) {
  struct Case {
    int64_t A, B, Want;
  } cases[] = {
      {-1, 60, -1},
      {-60, 60, -1},
      {59, 60, 0},
      {60, 60, 1},
      {0, 60, 0},
      {-61, 60, -2},
      {1, -60, -1},
      {-59, -60, 0},
      {-60, -60, 1},
      {59, -60, -1},
      {std::numeric_limits<int64_t>::min(), 60'000'000'000, -153'722'868},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloorDiv(c.A, c.B), c.Want) << c.A << " / " << c.B;
  }
}

}  // namespace
}  // namespace velandra::aggregate
