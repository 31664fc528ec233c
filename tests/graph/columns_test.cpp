#include "graph/columns.h"
#include "graph/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace velandra::graph {
namespace {

using namespace std::chrono_literals;
using traffic::Bucket;

// 2025-03-04 12:00:00 UTC, on a boundary of every level.
const base::Time kEnd = base::FromUnixSeconds(1741089600);

Bucket rxBucket(base::Time start, double bytes, double secs, double max = 0) {
  Bucket b;
  b.Start = start;
  b.RXBytes = bytes;
  b.RXSecs = secs;
  b.RXMax = max;
  return b;
}

Bucket bothBucket(base::Time start, double bytes, double secs, double max = 0) {
  Bucket b = rxBucket(start, bytes, secs, max);
  b.TXBytes = bytes / 2;
  b.TXSecs = secs;
  b.TXMax = max / 2;
  return b;
}

double sumRXBytes(const std::vector<Column>& cols) {
  double s = 0;
  for (const Column& c : cols) s += c.RXBytes;
  return s;
}

TEST(ColumnsTest, NoBucketsGivesEmptyColumns) {
  const std::vector<Column> cols = Columns({}, 60, kEnd, 24h, 1084);
  ASSERT_EQ(cols.size(), 1084u);
  for (const Column& c : cols) EXPECT_EQ(c, Column{});
}

TEST(ColumnsTest, NoColumnsForZeroOrNegativeCount) {
  const std::vector<Bucket> b = {bothBucket(kEnd - 60s, 100, 60)};
  EXPECT_TRUE(Columns(b, 60, kEnd, 24h, 0).empty());
  EXPECT_TRUE(Columns(b, 60, kEnd, 24h, -3).empty());
}

// A window without length has no column width to divide by.
TEST(ColumnsTest, EmptyWindowGivesUnobservedColumns) {
  const std::vector<Bucket> b = {bothBucket(kEnd - 60s, 100, 60)};
  for (base::Duration span : {base::Duration(0), base::Duration(-60s)}) {
    const std::vector<Column> cols = Columns(b, 60, kEnd, span, 10);
    ASSERT_EQ(cols.size(), 10u);
    for (const Column& c : cols) EXPECT_EQ(c, Column{});
  }
}

// Ten columns of 60 s; one bucket per column.
TEST(ColumnsTest, HalfObservedColumnIsDrawn) {
  struct Case {
    double Secs;
    bool Ok;
  };
  const Case cases[] = {{30, true}, {29.999, false}, {60, true}, {0.001, false}};
  for (const Case& c : cases) {
    const std::vector<Bucket> b = {rxBucket(kEnd - 600s + 180s, 3000, c.Secs)};
    const std::vector<Column> cols = Columns(b, 60, kEnd, 600s, 10);
    ASSERT_EQ(cols.size(), 10u);
    EXPECT_EQ(cols[3].RXOK, c.Ok) << c.Secs;
    EXPECT_DOUBLE_EQ(cols[3].RXSecs, c.Secs);
    // The rate is over the observed seconds, not over the column.
    EXPECT_DOUBLE_EQ(cols[3].RX, c.Ok ? 3000 * 8 / c.Secs : 0);
    EXPECT_FALSE(cols[3].TXOK);
    EXPECT_FALSE(cols[2].RXOK);
    EXPECT_FALSE(cols[4].RXOK);
  }
}

// The bucket in progress counts up to the window end only: 30 observed seconds
// in the first 40 s of a 60-s bucket are spread over those 40 s.
TEST(ColumnsTest, BucketInProgressSpreadsOverElapsedPart) {
  const base::Time end = kEnd + 40s;
  const std::vector<Bucket> b = {rxBucket(kEnd, 4000, 30)};
  // Columns of 20 s: the last two share the bucket.
  const std::vector<Column> cols = Columns(b, 60, end, 200s, 10);
  for (int i : {8, 9}) {
    EXPECT_DOUBLE_EQ(cols[i].RXBytes, 2000);
    EXPECT_DOUBLE_EQ(cols[i].RXSecs, 15);
    EXPECT_TRUE(cols[i].RXOK);
    EXPECT_DOUBLE_EQ(cols[i].RX, 2000 * 8 / 15.0);
  }
  EXPECT_DOUBLE_EQ(sumRXBytes(cols), 4000);
}

// A bucket from 10 s before the window start to 50 s after it: each column
// gets its share of the 60 s, and the first sixth is lost.
TEST(ColumnsTest, BucketStraddlingWindowStartLosesEarlyShare) {
  const base::Time start = kEnd - 100s;
  const std::vector<Bucket> b = {bothBucket(start - 10s, 6000, 60)};
  const std::vector<Column> cols = Columns(b, 60, kEnd, 100s, 10);
  for (int i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(cols[i].RXBytes, 1000) << i;
    EXPECT_DOUBLE_EQ(cols[i].TXBytes, 500) << i;
    EXPECT_DOUBLE_EQ(cols[i].RXSecs, 10) << i;
    EXPECT_TRUE(cols[i].RXOK);
    EXPECT_TRUE(cols[i].TXOK);
    EXPECT_DOUBLE_EQ(cols[i].RX, 800);
    EXPECT_DOUBLE_EQ(cols[i].TX, 400);
  }
  for (int i = 5; i < 10; ++i) EXPECT_EQ(cols[i], Column{}) << i;
  EXPECT_DOUBLE_EQ(sumRXBytes(cols), 5000);
}

TEST(ColumnsTest, BucketsOutsideWindowAreIgnored) {
  const std::vector<Bucket> b = {
      rxBucket(kEnd, 999, 60),               // starts at the end
      rxBucket(kEnd + 3600s, 999, 60),       // after the end
      rxBucket(kEnd - 600s - 60s, 999, 60),  // ends at the start
      rxBucket(kEnd - 24h, 999, 60),         // long before
  };
  for (const Column& c : Columns(b, 60, kEnd, 600s, 10)) EXPECT_EQ(c, Column{});
}

// Bytes without observed time are placed, but cannot make a column drawable.
TEST(ColumnsTest, BytesWithoutObservedTimeStayUndrawn) {
  const std::vector<Bucket> alone = {rxBucket(kEnd - 60s, 5000, 0)};
  const std::vector<Column> cols = Columns(alone, 60, kEnd, 600s, 10);
  EXPECT_DOUBLE_EQ(cols[9].RXBytes, 5000);
  EXPECT_FALSE(cols[9].RXOK);
  EXPECT_EQ(cols[9].RX, 0);

  // Another bucket in the same column supplies the observed time.
  const std::vector<Bucket> two = {rxBucket(kEnd - 60s, 5000, 0), rxBucket(kEnd - 120s, 1000, 60)};
  const std::vector<Column> wide = Columns(two, 60, kEnd, 600s, 5);
  EXPECT_TRUE(wide[4].RXOK);
  EXPECT_DOUBLE_EQ(wide[4].RX, 6000 * 8 / 60.0);
}

// The daily view: 1440 fully observed minutes at a steady 1 Mbps over 1084
// columns of about 80 s, each fed by parts of two or three buckets.
TEST(ColumnsTest, DailyViewSteadyRateInEveryColumn) {
  std::vector<Bucket> b;
  for (int i = 0; i < 1440; ++i) {
    b.push_back(bothBucket(kEnd - 24h + std::chrono::seconds(60 * i), 7.5e6, 60));
  }
  const std::vector<Column> cols = Columns(b, 60, kEnd, 24h, 1084);
  ASSERT_EQ(cols.size(), 1084u);
  for (size_t i = 0; i < cols.size(); ++i) {
    ASSERT_TRUE(cols[i].RXOK) << i;
    ASSERT_TRUE(cols[i].TXOK) << i;
    EXPECT_NEAR(cols[i].RX, 1e6, 1e-3) << i;
    EXPECT_NEAR(cols[i].TX, 5e5, 1e-3) << i;
    EXPECT_NEAR(cols[i].RXSecs, 86400.0 / 1084, 1e-6) << i;
  }
  EXPECT_NEAR(sumRXBytes(cols), 1440 * 7.5e6, 1);
}

// Yearly view: 6-hour buckets with two days missing. Columns of about 8 h
// inside the gap stay undrawn, and the line is not carried across it.
TEST(ColumnsTest, YearlyViewGapLeavesColumnsUndrawn) {
  const base::Time start = kEnd - 8760h;
  std::vector<Bucket> b;
  for (int i = 0; i < 1460; ++i) {
    if (i >= 700 && i < 708) continue;
    b.push_back(rxBucket(start + std::chrono::hours(6 * i), 21600 * 1e3, 21600));
  }
  const std::vector<Column> cols = Columns(b, 21600, kEnd, 8760h, 1084);
  const double w = 8760.0 * 3600 / 1084;
  const double gapStart = 700 * 21600.0, gapEnd = 708 * 21600.0;
  int inGap = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    const double cs = i * w, ce = cs + w;
    if (cs >= gapStart && ce <= gapEnd) {
      EXPECT_FALSE(cols[i].RXOK) << i;
      ++inGap;
    } else if (ce <= gapStart || cs >= gapEnd) {
      EXPECT_TRUE(cols[i].RXOK) << i;
      EXPECT_NEAR(cols[i].RX, 8000, 1e-6) << i;
    }
  }
  EXPECT_EQ(inGap, 5);
}

TEST(ColumnsTest, BucketOrderDoesNotMatter) {
  std::vector<Bucket> b;
  for (int i = 0; i < 300; ++i) {
    b.push_back(bothBucket(kEnd - 5h + std::chrono::seconds(60 * i), 1000.0 * (i % 7 + 1), 45));
  }
  const std::vector<Column> forward = Columns(b, 60, kEnd, 6h, 200);
  std::reverse(b.begin(), b.end());
  const std::vector<Column> backward = Columns(b, 60, kEnd, 6h, 200);
  ASSERT_EQ(forward.size(), backward.size());
  for (size_t i = 0; i < forward.size(); ++i) {
    EXPECT_EQ(forward[i].RXOK, backward[i].RXOK) << i;
    EXPECT_NEAR(forward[i].RXBytes, backward[i].RXBytes, 1e-6) << i;
    EXPECT_NEAR(forward[i].RX, backward[i].RX, 1e-6) << i;
  }
}

// --- ComputeStats ---

TEST(ComputeStatsTest, NoBucketsGivesNothing) {
  const Stats s = ComputeStats({}, 60, kEnd, 24h);
  EXPECT_EQ(s, Stats{});
  EXPECT_FALSE(s.RX.OK);
  EXPECT_FALSE(s.TX.OK);
  EXPECT_EQ(s.RX.Coverage, 0);
}

TEST(ComputeStatsTest, AveragesPeaksAndCoverage) {
  const std::vector<Bucket> b = {
      bothBucket(kEnd - 180s, 6000, 60, 2000),   // 800 bps
      bothBucket(kEnd - 120s, 15000, 30, 9000),  // 4000 bps
      bothBucket(kEnd - 60s, 0, 60, 0),          // idle but observed
  };
  const Stats s = ComputeStats(b, 60, kEnd, 600s);
  EXPECT_TRUE(s.RX.OK);
  EXPECT_DOUBLE_EQ(s.RX.Avg, 21000 * 8 / 150.0);
  EXPECT_DOUBLE_EQ(s.RX.MaxAvg, 4000);
  EXPECT_DOUBLE_EQ(s.RX.Peak, 9000);
  EXPECT_DOUBLE_EQ(s.RX.Coverage, 150 / 600.0);
  EXPECT_TRUE(s.TX.OK);
  EXPECT_DOUBLE_EQ(s.TX.Avg, 10500 * 8 / 150.0);
  EXPECT_DOUBLE_EQ(s.TX.MaxAvg, 2000);
  EXPECT_DOUBLE_EQ(s.TX.Peak, 4500);
}

// Weight 50/60 for a bucket that begins 10 s before the window.
TEST(ComputeStatsTest, BucketStraddlingStartIsWeighted) {
  const std::vector<Bucket> b = {rxBucket(kEnd - 600s - 10s, 6000, 60, 1234)};
  const Stats s = ComputeStats(b, 60, kEnd, 600s);
  EXPECT_TRUE(s.RX.OK);
  EXPECT_DOUBLE_EQ(s.RX.Coverage, 50 / 600.0);
  EXPECT_DOUBLE_EQ(s.RX.Avg, 800);
  EXPECT_DOUBLE_EQ(s.RX.Peak, 1234);
}

// The highest bucket average enters whole, even with a tenth in the window.
TEST(ComputeStatsTest, MaxAvgUsesWholeBucket) {
  const std::vector<Bucket> b = {
      rxBucket(kEnd - 24h - 54s, 7500000, 60),
      rxBucket(kEnd - 60s, 60000, 60),
  };
  const Stats s = ComputeStats(b, 60, kEnd, 24h);
  EXPECT_DOUBLE_EQ(s.RX.MaxAvg, 1000000);
  EXPECT_DOUBLE_EQ(s.RX.Coverage, 66 / 86400.0);
  EXPECT_DOUBLE_EQ(s.RX.Avg, (750000 + 60000) * 8 / 66.0);
}

TEST(ComputeStatsTest, BucketInProgressCountsFully) {
  // 30 observed seconds in the first 40 s of the bucket at the window end.
  const std::vector<Bucket> b = {rxBucket(kEnd, 3000, 30, 900)};
  const Stats s = ComputeStats(b, 60, kEnd + 40s, 600s);
  EXPECT_TRUE(s.RX.OK);
  EXPECT_DOUBLE_EQ(s.RX.Avg, 800);
  EXPECT_DOUBLE_EQ(s.RX.Coverage, 30 / 600.0);
}

TEST(ComputeStatsTest, BytesWithoutObservedTimeAreIgnored) {
  const std::vector<Bucket> b = {rxBucket(kEnd - 60s, 5000, 0, 777)};
  const Stats s = ComputeStats(b, 60, kEnd, 600s);
  EXPECT_FALSE(s.RX.OK);
  EXPECT_EQ(s.RX.Avg, 0);
  EXPECT_EQ(s.RX.MaxAvg, 0);
  EXPECT_EQ(s.RX.Peak, 0);
  EXPECT_EQ(s.RX.Coverage, 0);
}

TEST(ComputeStatsTest, OutsideBucketsAndBucketAtEndAreSkipped) {
  const std::vector<Bucket> b = {
      rxBucket(kEnd, 5000, 60, 1),
      rxBucket(kEnd - 600s - 60s, 5000, 60, 1),
  };
  EXPECT_EQ(ComputeStats(b, 60, kEnd, 600s), Stats{});
}

// Whole seconds: a fraction of a second on the end is dropped.
TEST(ComputeStatsTest, FractionOfEndSecondIsDropped) {
  const std::vector<Bucket> b = {rxBucket(kEnd, 5000, 0.5, 1)};
  const Stats s = ComputeStats(b, 60, kEnd + 900ms, 600s);
  EXPECT_FALSE(s.RX.OK);
}

TEST(ComputeStatsTest, CoverageIsNotClamped) {
  // Stored seconds beyond the bucket width (overlapping history) show as >100%.
  const std::vector<Bucket> b = {rxBucket(kEnd - 60s, 100, 90)};
  const Stats s = ComputeStats(b, 60, kEnd, 60s);
  EXPECT_DOUBLE_EQ(s.RX.Coverage, 1.5);
}

TEST(ComputeStatsTest, EmptyWindowHasZeroCoverage) {
  const std::vector<Bucket> b = {rxBucket(kEnd - 60s, 100, 60)};
  const Stats s = ComputeStats(b, 60, kEnd, 0s);
  EXPECT_EQ(s, Stats{});
}

}  // namespace
}  // namespace velandra::graph
