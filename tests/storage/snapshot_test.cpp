#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "helpers.h"

namespace velandra::storage {
namespace {

using namespace std::chrono_literals;
using traffic::Bucket;
using traffic::Last;
using traffic::Window;

class SnapshotTest : public StoreTest {
 protected:
  void Bucket(int64_t id, int64_t level, int64_t start, double rx = 1) {
    RawDb(path_).Exec("INSERT INTO aggregates VALUES(" + std::to_string(id) + "," +
                      std::to_string(level) + "," + std::to_string(start) + "," +
                      std::to_string(rx) + ",2,3,4,5,6)");
  }

  void Sample(int64_t id, int64_t endNs, bool rxValid, bool txValid, double rxBps, double txBps) {
    auto rate = [](bool valid, double v) { return valid ? std::to_string(v) : "NULL"; };
    RawDb(path_).Exec("INSERT INTO samples VALUES(" + std::to_string(id) + "," +
                      std::to_string(endNs) + "," + std::to_string(endNs - 10) + ",'b',2," +
                      (rxValid ? "1" : "0") + "," + (txValid ? "1" : "0") + ",1,1," +
                      rate(rxValid, rxBps) + "," + rate(txValid, txBps) + ",NULL,NULL)");
  }

  std::vector<IfaceData> Snapshot(base::Time wall, const std::vector<std::string>& present,
                                  const std::vector<Window>& windows) {
    auto r = store_->Snapshot(Bg(), wall, present, windows);
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or(std::vector<IfaceData>{});
  }

  static std::vector<std::string> Names(const std::vector<IfaceData>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.Name);
    return out;
  }
};

TEST_F(SnapshotTest, ListsPresentAndRecentInterfacesInByteOrder) {
  const base::Time wall = At(kT0 + 400 * 86400, 500000000);
  // The listing bound: (wall - 365 days) in seconds, minus one coarse bucket.
  const int64_t bound = base::UnixSeconds(wall - std::chrono::days(365)) - 21600;
  for (const char* name : {"b", "a", "\xC3\xB1", "_x", "Z", "B"}) Add(name);
  const int64_t recent = Add("recent");
  const int64_t atBound = Add("at_bound");
  const int64_t old = Add("old");
  const int64_t fine = Add("fine_only");
  Bucket(recent, 21600, bound + 21600);
  Bucket(atBound, 21600, bound);
  Bucket(old, 21600, bound - 1);
  Bucket(fine, 60, base::UnixSeconds(wall));  // only the coarsest level counts

  auto list = Snapshot(wall, {"b", "a", "\xC3\xB1", "_x", "Z", "B", "ghost"}, {});
  EXPECT_EQ(Names(list),
            (std::vector<std::string>{"B", "Z", "_x", "a", "at_bound", "b", "recent", "\xC3\xB1"}));
  for (const auto& d : list) {
    EXPECT_EQ(d.Present, d.Name != "recent" && d.Name != "at_bound") << d.Name;
    EXPECT_TRUE(d.Series.empty()) << d.Name;
    EXPECT_FALSE(d.LastRX || d.LastTX) << d.Name;
    EXPECT_EQ(d.LastSeen, At(kT0));
    EXPECT_EQ(d.FileBase, d.Name == "\xC3\xB1" ? "_xC3_xB1" : d.Name);
  }
}

TEST_F(SnapshotTest, PresentInterfaceWithoutDataHasEmptyWindows) {
  Add("eth0");
  auto list = Snapshot(At(kT0), {"eth0"}, {{60, 24h}, {1800, 720h}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Series,
            (std::map<int64_t, std::vector<traffic::Bucket>>{{60, {}}, {1800, {}}}));
}

TEST_F(SnapshotTest, WindowIncludesBothBoundsAndOneBucketBeforeStart) {
  const int64_t id = Add("eth0");
  const base::Time wall = At(kT0 + 30, 700000000);
  const int64_t to = kT0 + 30;
  const int64_t from = to - 3600 - 60;
  for (int64_t start : {from - 1, from, from + 60, to, to + 1}) Bucket(id, 60, start, start);
  Bucket(id, 1800, from);  // another level stays out of the level-60 list
  auto list = Snapshot(wall, {"eth0"}, {{60, 1h}});
  ASSERT_EQ(list.size(), 1u);
  std::vector<int64_t> starts;
  for (const auto& b : list[0].Series.at(60)) {
    starts.push_back(base::UnixSeconds(b.Start));
    EXPECT_EQ(b, (traffic::Bucket{{static_cast<double>(starts.back()), 2, 3, 4, 5, 6}, b.Start}));
  }
  EXPECT_EQ(starts, (std::vector<int64_t>{from, from + 60, to}));
}

TEST_F(SnapshotTest, LaterWindowOfSameLevelReplacesEarlier) {
  const int64_t id = Add("eth0");
  Bucket(id, 60, kT0 - 7200);
  Bucket(id, 60, kT0 - 60);
  auto list = Snapshot(At(kT0), {"eth0"}, {{60, 24h}, {60, 10min}});
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].Series.size(), 1u);
  ASSERT_EQ(list[0].Series.at(60).size(), 1u);
  EXPECT_EQ(list[0].Series.at(60)[0].Start, At(kT0 - 60));
}

TEST_F(SnapshotTest, LastIsNewestValidSamplePerDirection) {
  const int64_t both = Add("both");
  const int64_t rxOnly = Add("rx_only");
  Sample(both, 1000, true, true, 10, 20);
  Sample(both, 2000, true, false, 11, 0);
  Sample(both, 3000, false, true, 0, 22);
  Sample(rxOnly, 5000, true, false, 7, 0);
  auto list = Snapshot(At(kT0), {"both", "rx_only"}, {});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].LastRX, (Last{base::FromUnixNanos(2000), 11}));
  EXPECT_EQ(list[0].LastTX, (Last{base::FromUnixNanos(3000), 22}));
  EXPECT_EQ(list[1].LastRX, (Last{base::FromUnixNanos(5000), 7}));
  EXPECT_EQ(list[1].LastTX, std::nullopt);
}

TEST_F(SnapshotTest, ChangesNothing) {
  const int64_t id = Add("eth0");
  Bucket(id, 60, kT0);
  const std::string before = Contents(path_);
  Snapshot(At(kT0), {"eth0", "new"}, {{60, 1h}});
  EXPECT_EQ(Contents(path_), before);
  EXPECT_EQ(StoreTestPeer::Ifaces(*store_).size(), 1u);
}

TEST_F(SnapshotTest, EndedContextFailsWithItsError) {
  Add("eth0");
  auto cancelled = base::Context::WithCancel(Bg());
  cancelled->Cancel();
  auto r = store_->Snapshot(cancelled, At(kT0), {"eth0"}, {{60, 24h}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kErrCanceled));
  auto expired = base::Context::WithTimeout(Bg(), 0ns);
  ASSERT_TRUE(expired->WaitFor(10s));
  r = store_->Snapshot(expired, At(kT0), {"eth0"}, {{60, 24h}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kErrDeadlineExceeded));
}

TEST_F(SnapshotTest, StreamHandsOutWhatSnapshotReturns) {
  const int64_t a = Add("a");
  const int64_t b = Add("b");
  Add("c");
  Bucket(a, 60, kT0 - 60, 7);
  Bucket(b, 60, kT0 - 120, 9);
  Bucket(b, 1800, kT0 - 1800, 11);
  Sample(a, (kT0 - 5) * 1'000'000'000, true, false, 1e6, 0);
  const std::vector<Window> windows{{60, 24h}, {1800, 720h}};
  auto whole = Snapshot(At(kT0), {"a", "b", "c"}, windows);

  auto stream = store_->StreamSnapshot(Bg(), At(kT0), {"a", "b", "c"}, windows);
  ASSERT_TRUE(stream) << stream.error().Message();
  EXPECT_EQ((*stream)->Size(), 3u);
  std::vector<IfaceData> streamed;
  for (;;) {
    auto next = (*stream)->Next();
    ASSERT_TRUE(next) << next.error().Message();
    if (!*next) break;
    streamed.push_back(std::move(**next));
  }
  EXPECT_EQ(streamed, whole);
  // Past the end it stays at the end.
  auto after = (*stream)->Next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

// The stream's transaction lasts as long as the stream: a commit that ends
// between two interfaces is not seen by the later one.
TEST_F(SnapshotTest, StreamReadsOneStateThroughout) {
  const std::vector<std::string> names{"a", "b"};
  ASSERT_TRUE(store_->Commit(Bg(), At(kT0), names, {}));
  auto stream = store_->StreamSnapshot(Bg(), At(kT0 + 100), names, {{60, 24h}});
  ASSERT_TRUE(stream) << stream.error().Message();
  auto first = (*stream)->Next();
  ASSERT_TRUE(first && *first);

  std::vector<sampler::Interval> step;
  for (const auto& n : names) step.push_back(Interval(n, At(kT0), At(kT0 + 10), 1000, 0));
  ASSERT_TRUE(store_->Commit(Bg(), At(kT0 + 10), names, step));

  auto second = (*stream)->Next();
  ASSERT_TRUE(second && *second) << (second ? "" : second.error().Message());
  EXPECT_EQ((**second).Name, "b");
  EXPECT_TRUE((**second).Series.at(60).empty());
  EXPECT_FALSE((**second).LastRX);
  // A fresh snapshot does see the commit.
  auto fresh = Snapshot(At(kT0 + 100), names, {{60, 24h}});
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_FALSE(fresh[1].Series.at(60).empty());
}

TEST_F(SnapshotTest, StreamCancelledMidwayFailsFromThenOn) {
  Add("a");
  Add("b");
  auto ctx = base::Context::WithCancel(Bg());
  auto stream = store_->StreamSnapshot(ctx, At(kT0), {"a", "b"}, {{60, 24h}});
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_TRUE((*stream)->Next());
  ctx->Cancel();
  auto next = (*stream)->Next();
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().Is(base::kErrCanceled)) << next.error().Message();
  EXPECT_FALSE((*stream)->Next());
}

// Every commit adds the same bytes to three interfaces; a snapshot that saw part
// of a commit would show them unequal.
TEST_F(SnapshotTest, SeesEachConcurrentCommitWholeOrNotAtAll) {
  const std::vector<std::string> names{"a", "b", "c"};
  ASSERT_TRUE(store_->Commit(Bg(), At(kT0), names, {}));
  constexpr int kSteps = 150;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread writer = SteadyWriter(*store_, names, kSteps, done, failures);
  int snapshots = 0;
  for (int i = 0; i < 5000 && !(done && snapshots > 0); ++i) {
    auto list = store_->Snapshot(Bg(), At(kT0 + 10 * kSteps), names, {{60, 24h}, {1800, 24h}});
    ASSERT_TRUE(list) << list.error().Message();
    ASSERT_EQ(list->size(), 3u);
    std::vector<double> totals;
    for (const auto& d : *list) {
      double sum = 0;
      for (const auto& b : d.Series.at(60)) sum += b.RXBytes;
      double coarse = 0;
      for (const auto& b : d.Series.at(1800)) coarse += b.RXBytes;
      EXPECT_DOUBLE_EQ(sum, coarse);
      totals.push_back(sum);
      EXPECT_EQ(d.LastRX.has_value(), sum > 0);
      if (d.LastRX) {
        EXPECT_EQ(d.LastRX->End, At(kT0 + static_cast<int64_t>(sum / 1000) * 10));
      }
    }
    EXPECT_DOUBLE_EQ(totals[0], totals[1]);
    EXPECT_DOUBLE_EQ(totals[0], totals[2]);
    ++snapshots;
  }
  writer.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace velandra::storage
