// Which level a period is summed from, how a cut bucket counts, and that a
// total advanced by intervals is the one their buckets give.
#include <date/date.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "aggregate/split.h"
#include "base/zone.h"
#include "sampler/interval.h"
#include "traffic/levels.h"
#include "traffic/period_total.h"

namespace velandra::traffic {
namespace {

base::Time at(int64_t unixSeconds) { return base::FromUnixSeconds(unixSeconds); }

// Unix seconds of a UTC civil time.
int64_t utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0) {
  auto day = date::sys_days(date::year(y) / date::month(m) / date::day(d));
  return day.time_since_epoch().count() * 86400 + hh * 3600 + mm * 60;
}

struct LevelCase {
  const char* Zone;
  int64_t DaysAgo;
  int64_t Level;
};

class LevelChoice : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelChoice, CoarsestUncutLevelThatStillReachesBack) {
  const auto& c = GetParam();
  int64_t now = utc(2025, 7, 1, 12);
  Calendar cal(base::LocateZone(c.Zone));
  Period day = cal.DayAt(at(now - c.DaysAgo * 86400));
  EXPECT_EQ(LevelFor(day, at(now)), c.Level);
}

INSTANTIATE_TEST_SUITE_P(
    Days, LevelChoice,
    testing::Values(
        // UTC midnights fall on 6 h boundaries: the 6 h level for every day.
        LevelCase{"UTC", 0, 21600}, LevelCase{"UTC", 200, 21600},
        // Madrid's fall on the hour: 30 min while kept, then only 6 h is left.
        LevelCase{"Europe/Madrid", 1, 1800}, LevelCase{"Europe/Madrid", 31, 1800},
        LevelCase{"Europe/Madrid", 33, 21600},
        // A quarter past: only 60 s fits, while it is kept; then the finest left.
        LevelCase{"Asia/Kathmandu", 1, 60}, LevelCase{"Asia/Kathmandu", 3, 1800},
        LevelCase{"Asia/Kathmandu", 40, 21600},
        // Beyond every retention the coarsest, whose coverage shows the gap.
        LevelCase{"Europe/Madrid", 400, 21600}));

TEST(SumBucketsTest, ACutBucketCountsItsShareAndMarksTheRow) {
  traffic::Bucket b;
  b.Start = at(utc(2025, 1, 1, 18));
  b.RXBytes = 6000;
  b.TXBytes = 600;
  b.RXSecs = b.TXSecs = 21600;
  // 23:00 to 24:00 of a Madrid day is the last hour of this 6 h bucket.
  Period p{PeriodKind::Day, at(utc(2025, 1, 1, 23)), at(utc(2025, 1, 2, 23))};
  PeriodTotal r = SumBuckets(p, 21600, std::vector<traffic::Bucket>{b}, at(utc(2025, 3, 1)));
  EXPECT_EQ(r.RX, 1000u);
  EXPECT_EQ(r.TX, 100u);
  EXPECT_DOUBLE_EQ(r.RXSecs, 3600);
  EXPECT_TRUE(r.Approximate);

  // An empty bucket cut the same way changes nothing and marks nothing.
  b.RXBytes = b.TXBytes = b.RXSecs = b.TXSecs = 0;
  EXPECT_FALSE(
      SumBuckets(p, 21600, std::vector<traffic::Bucket>{b}, at(utc(2025, 3, 1))).Approximate);
}

// Intervals of ten minutes at a changing pace around a Madrid midnight, one
// direction distrusted now and then, each cut by the day's edge as it falls.
TEST(TallyTest, IntervalsGiveTheTotalsOfTheirBuckets) {
  Calendar cal(base::LocateZone("Europe/Madrid"));
  const int64_t midnight = utc(2025, 1, 1, 23);  // 2025-01-02 00:00 CET
  Period day = cal.DayAt(at(midnight));
  ASSERT_EQ(day.Start, at(midnight));
  const base::Time now = at(midnight + 5 * 3600);
  const int64_t level = LevelFor(day, now);

  Tally running(day);
  std::map<int64_t, Bucket> buckets;
  for (int k = 0; k < 40; ++k) {
    sampler::Interval iv;
    // 7 minutes 13.5 seconds each, so edges fall inside buckets and inside the day's edge.
    iv.Start = at(midnight - 3600) + std::chrono::milliseconds(433'500) * k;
    iv.End = iv.Start + std::chrono::milliseconds(433'500);
    iv.Elapsed = iv.End - iv.Start;
    iv.RXBytes = 1'000'003u * static_cast<uint64_t>(k + 1);
    iv.TXBytes = 77'777u * static_cast<uint64_t>(40 - k);
    iv.RXValid = k % 7 != 3;
    iv.TXValid = k % 5 != 1;
    running.AddInterval(iv.Start, iv.End, {iv.RXBytes, iv.TXBytes, iv.RXValid, iv.TXValid});
    for (const Contribution& c : aggregate::SplitLevel(level, iv)) {
      Bucket& b = buckets[c.Bucket];
      b.Start = at(c.Bucket);
      b.RXBytes += c.RXBytes;
      b.TXBytes += c.TXBytes;
      b.RXSecs += c.RXSecs;
      b.TXSecs += c.TXSecs;
    }
  }
  std::vector<Bucket> stored;
  for (const auto& [start, b] : buckets) stored.push_back(b);

  PeriodTotal fromBuckets = SumBuckets(day, level, stored, now);
  PeriodTotal fromIntervals = running.Result(level, now);
  EXPECT_GT(fromIntervals.RX, 0u);
  EXPECT_NEAR(static_cast<double>(fromIntervals.RX), static_cast<double>(fromBuckets.RX), 1);
  EXPECT_NEAR(static_cast<double>(fromIntervals.TX), static_cast<double>(fromBuckets.TX), 1);
  EXPECT_NEAR(fromIntervals.RXSecs, fromBuckets.RXSecs, 1e-6);
  EXPECT_NEAR(fromIntervals.TXSecs, fromBuckets.TXSecs, 1e-6);
  EXPECT_FALSE(fromIntervals.Approximate);
  EXPECT_FALSE(fromBuckets.Approximate);
  // Less than all of the time was trusted in each direction.
  EXPECT_LT(fromIntervals.Coverage(), 1.0);
  EXPECT_GT(fromIntervals.Coverage(), 0.0);
}

TEST(FormatCoverageTest, RoundsDown) {
  struct Case {
    double Fraction;
    const char* Want;
  };
  for (const Case& c : {Case{1.0, "100.0 %"}, Case{0.99999, "99.9 %"}, Case{0.5, "50.0 %"},
                        Case{0.0004, "0.0 %"}, Case{0, "0.0 %"}}) {
    EXPECT_EQ(FormatCoverage(c.Fraction), c.Want) << c.Fraction;
  }
}

}  // namespace
}  // namespace velandra::traffic
