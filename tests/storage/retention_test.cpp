#include <gtest/gtest.h>

#include <algorithm>

#include "helpers.h"
#include "traffic/levels.h"

namespace velandra::storage {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

class RetentionTest : public StoreTest {
 protected:
  void SampleEnding(int64_t id, int64_t endNs) {
    RawDb(path_).Exec("INSERT INTO samples VALUES(" + std::to_string(id) + "," +
                      std::to_string(endNs) + "," + std::to_string(endNs - 10) +
                      ",'b',2,1,1,1,1,1.0,1.0,NULL,NULL)");
  }

  void Bucket(int64_t id, int64_t level, int64_t start) {
    RawDb(path_).Exec("INSERT INTO aggregates(iface_id,level,bucket) VALUES(" + std::to_string(id) +
                      "," + std::to_string(level) + "," + std::to_string(start) + ")");
  }

  std::vector<Iface> Cleanup(base::Time wall, const std::vector<std::string>& present) {
    auto r = store_->Cleanup(Bg(), wall, present);
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or(std::vector<Iface>{});
  }
};

TEST_F(RetentionTest, SamplesKeptForFortyEightHoursToTheNanosecond) {
  const int64_t id = Add("eth0");
  const base::Time wall = At(kT0 + 3 * 86400, 123456789);
  const int64_t limit = base::UnixNanos(wall - 48h);
  SampleEnding(id, limit - 1);
  SampleEnding(id, limit);
  EXPECT_TRUE(Cleanup(wall, {}).empty());
  EXPECT_EQ(RawDb(path_).Query("SELECT end_ns FROM samples"), (Rows{{std::to_string(limit)}}));
}

TEST_F(RetentionTest, BucketWhoseEndEqualsLimitStays) {
  const int64_t id = Add("eth0");
  // A fractional wall time: the limit is taken in whole seconds, rounded down.
  const base::Time wall = At(kT0 + 400 * 86400, 900000000);
  for (const auto& row : traffic::kLevels) {
    const int64_t limit = base::UnixSeconds(wall - row.Retention);
    Bucket(id, row.Level, limit - row.Level - 1);  // ends a second before the limit
    Bucket(id, row.Level, limit - row.Level);      // ends at the limit
  }
  EXPECT_TRUE(Cleanup(wall, {}).empty());
  Rows expected;
  for (const auto& row : traffic::kLevels) {
    expected.push_back(
        {std::to_string(row.Level), std::to_string(base::UnixSeconds(wall - row.Retention))});
  }
  EXPECT_EQ(RawDb(path_).Query("SELECT level,bucket+level FROM aggregates ORDER BY level"),
            expected);
}

TEST_F(RetentionTest, RemovesOnlyAbsentInterfacesWithoutHistory) {
  const int64_t withSample = Add("sample");
  const int64_t withBucket = Add("bucket");
  Add("present");
  const int64_t gone1 = Add("gone/1");
  const int64_t gone2 = Add("gone2");
  const base::Time wall = At(kT0 + 100);
  SampleEnding(withSample, base::UnixNanos(wall));
  Bucket(withBucket, 21600, kT0 - 300 * 86400);

  auto removed = Cleanup(wall, {"present"});
  std::sort(removed.begin(), removed.end(),
            [](const Iface& a, const Iface& b) { return a.ID < b.ID; });
  EXPECT_EQ(removed, (std::vector<Iface>{{gone1, "gone/1", "gone_x2F1", At(kT0)},
                                         {gone2, "gone2", "gone2", At(kT0)}}));
  EXPECT_EQ(RawDb(path_).Query("SELECT name FROM interfaces ORDER BY id"),
            (Rows{{"sample"}, {"bucket"}, {"present"}}));
  const auto& ifaces = StoreTestPeer::Ifaces(*store_);
  EXPECT_FALSE(ifaces.contains("gone/1") || ifaces.contains("gone2"));
  EXPECT_FALSE(StoreTestPeer::Bases(*store_).contains("gone_x2F1"));
  EXPECT_FALSE(StoreTestPeer::LastEnd(*store_).contains(gone1));
  // Nothing left to remove: the next cleanup commits an empty change.
  const std::string before = Contents(path_);
  EXPECT_TRUE(Cleanup(wall, {"present"}).empty());
  EXPECT_EQ(Contents(path_), before);
}

TEST_F(RetentionTest, StoredEndOutlivesDeletedSamplesUntilRemoval) {
  const base::Time t = At(kT0 + 3 * 86400);
  ASSERT_TRUE(store_->Commit(Bg(), t, {"eth0"}, {Interval("eth0", t - 10s, t)}));
  const int64_t id = StoreTestPeer::Ifaces(*store_).at("eth0").ID;
  // Samples age out but the interface stays (its buckets remain): the end still guards.
  EXPECT_TRUE(Cleanup(t + 49h, {}).empty());
  EXPECT_EQ(RawDb(path_).Int("SELECT count(*) FROM samples"), 0);
  auto again = store_->Commit(Bg(), t, {}, {Interval("eth0", t - 20s, t - 5s)});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Discarded, 1);
  // Once every bucket has aged out the row goes; the name comes back anew.
  auto removed = Cleanup(t + 368 * 24h, {});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].ID, id);
  again = store_->Commit(Bg(), t + 1s, {"eth0"}, {Interval("eth0", t - 20s, t - 5s)});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (CommitCounts{1, 0, 0, 0}));
  // A new registration; SQLite may hand out the freed id again, which nothing refers to.
  EXPECT_EQ(RawDb(path_).Int("SELECT first_seen FROM interfaces"), base::UnixSeconds(t) + 1);
}

TEST_F(RetentionTest, FailureLeavesDatabaseAndCachesUntouched) {
  Add("gone");
  const int64_t id = Add("old");
  SampleEnding(id, 1);
  RawDb(path_).Exec(
      "CREATE TRIGGER fail BEFORE DELETE ON interfaces BEGIN SELECT RAISE(ABORT,'ocupado'); END");
  const std::string before = Contents(path_);
  auto r = store_->Cleanup(Bg(), At(kT0 + 100), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "ocupado");
  EXPECT_EQ(Contents(path_), before);
  EXPECT_EQ(StoreTestPeer::Ifaces(*store_).size(), 2u);
}

}  // namespace
}  // namespace velandra::storage
