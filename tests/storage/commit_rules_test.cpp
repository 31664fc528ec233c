#include "storage/commit_rules.h"

#include <gtest/gtest.h>

#include <limits>

#include "helpers.h"

namespace velandra::storage {
namespace {

using namespace std::chrono_literals;

const base::Time kStart = At(kT0);
const base::Time kEnd = At(kT0 + 60);

struct ClipCase {
  std::string Label;
  int64_t Prev;
  bool Clipped;
  bool Keep;
};

class ClipTest : public testing::TestWithParam<ClipCase> {};

TEST_P(ClipTest, DecidesByStoredEnd) {
  auto iv = Interval("eth0", kStart, kEnd, 1001, 0);
  auto r = Clip(GetParam().Prev, iv);
  EXPECT_EQ(r.Clipped, GetParam().Clipped);
  EXPECT_EQ(r.Keep, GetParam().Keep);
  if (!r.Clipped) {
    EXPECT_EQ(r.Interval(), iv);
    // Nothing to cut, nothing copied.
    EXPECT_EQ(&r.Interval(), &iv);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ClipTest,
    testing::Values(ClipCase{"none_stored", 0, false, true},
                    ClipCase{"before_start", base::UnixNanos(kStart) - 1, false, true},
                    ClipCase{"at_start", base::UnixNanos(kStart), false, true},
                    ClipCase{"just_after_start", base::UnixNanos(kStart) + 1, true, true},
                    ClipCase{"just_before_end", base::UnixNanos(kEnd) - 1, true, true},
                    ClipCase{"at_end", base::UnixNanos(kEnd), false, false},
                    ClipCase{"after_end", base::UnixNanos(kEnd) + 1, false, false}),
    [](const testing::TestParamInfo<ClipCase>& info) { return info.param.Label; });

TEST(ClipTest, HalfOverlapKeepsRateAndRoundsHalfAwayFromZero) {
  auto iv = Interval("eth0", kStart, kEnd, 1001, 0);
  iv.Elapsed = 60s;
  auto r = Clip(base::UnixNanos(kStart + 30s), iv);
  ASSERT_TRUE(r.Clipped && r.Keep);
  EXPECT_EQ(r.Interval().Start, kStart + 30s);
  EXPECT_EQ(r.Interval().End, kEnd);
  EXPECT_EQ(r.Interval().Elapsed, 30s);
  EXPECT_EQ(r.Interval().RXBytes, 501u);
  EXPECT_EQ(r.Interval().TXBytes, 0u);
  EXPECT_EQ(r.Interval().RXCounter, iv.RXCounter);
  EXPECT_TRUE(r.Interval().RXValid && r.Interval().TXValid);
}

TEST(ClipTest, ElapsedScalesByWallFractionAndTruncates) {
  // A wall span of 3 ns cut to 1 ns: Elapsed 100 ns × 1/3 truncates to 33 ns.
  auto iv = Interval("eth0", At(kT0), At(kT0, 3), 2, 0);
  iv.Elapsed = 100ns;
  auto r = Clip(base::UnixNanos(At(kT0, 2)), iv);
  EXPECT_EQ(r.Interval().Elapsed, 33ns);
  EXPECT_EQ(r.Interval().RXBytes, 1u);  // 0.666… rounds to 1
}

TEST(ClipTest, FullCounterDeltaDoesNotOverflow) {
  auto iv = Interval("eth0", At(kT0), At(kT0, 1000000000), std::numeric_limits<uint64_t>::max(),
                     std::numeric_limits<uint64_t>::max());
  auto r = Clip(base::UnixNanos(At(kT0, 1)), iv);
  ASSERT_TRUE(r.Clipped);
  EXPECT_GT(r.Interval().RXBytes, uint64_t{std::numeric_limits<int64_t>::max()});
}

TEST(U64BlobTest, BigEndian) {
  using Blob = std::array<uint8_t, 8>;
  EXPECT_EQ(U64blob(1), (Blob{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(U64blob(0x0102030405060708), (Blob{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(U64blob(std::numeric_limits<uint64_t>::max()),
            (Blob{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
}

TEST(NullRateTest, NullOnlyWhenInvalid) {
  EXPECT_EQ(NullRate(true, 0.0), 0.0);
  EXPECT_EQ(NullRate(false, 5.0), std::nullopt);
}

}  // namespace
}  // namespace velandra::storage
