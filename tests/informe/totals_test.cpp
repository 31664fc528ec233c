// Which level a period is summed from, and how a cut bucket counts.
#include <gtest/gtest.h>

#include "history.h"
#include "informe/totals.h"

namespace velandra::informe {
namespace {

struct LevelCase {
  const char* Zone;
  int64_t DaysAgo;
  int64_t Level;
};

class LevelChoice : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelChoice, CoarsestUncutLevelThatStillReachesBack) {
  const auto& c = GetParam();
  int64_t now = Utc(2025, 7, 1, 12);
  Calendar cal(date::locate_zone(c.Zone));
  Period day = cal.DayAt(At(now - c.DaysAgo * 86400));
  EXPECT_EQ(LevelFor(day, At(now)), c.Level);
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

TEST(TotalTest, ACutBucketCountsItsShareAndMarksTheRow) {
  traffic::Bucket b;
  b.Start = At(Utc(2025, 1, 1, 18));
  b.RXBytes = 6000;
  b.TXBytes = 600;
  b.RXSecs = b.TXSecs = 21600;
  // 23:00 to 24:00 of a Madrid day is the last hour of this 6 h bucket.
  Period p{Kind::Day, At(Utc(2025, 1, 1, 23)), At(Utc(2025, 1, 2, 23))};
  Row r = Total(p, 21600, std::vector<traffic::Bucket>{b}, At(Utc(2025, 3, 1)));
  EXPECT_EQ(r.RX, 1000u);
  EXPECT_EQ(r.TX, 100u);
  EXPECT_DOUBLE_EQ(r.RXSecs, 3600);
  EXPECT_TRUE(r.Approximate);

  // An empty bucket cut the same way changes nothing and marks nothing.
  b.RXBytes = b.TXBytes = b.RXSecs = b.TXSecs = 0;
  EXPECT_FALSE(Total(p, 21600, std::vector<traffic::Bucket>{b}, At(Utc(2025, 3, 1))).Approximate);
}

}  // namespace
}  // namespace velandra::informe
