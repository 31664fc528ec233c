// The rendering pass's reads: the list of what to draw, and each interface's
// series read whole, by several threads at once beside a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "helpers.h"

namespace velandra::storage {
namespace {

using namespace std::chrono_literals;
using traffic::Window;

class SeriesTest : public StoreTest {
 protected:
  void Bucket(int64_t id, int64_t level, int64_t start, double rx = 1) {
    RawDb(path_).Exec("INSERT INTO aggregates VALUES(" + std::to_string(id) + "," +
                      std::to_string(level) + "," + std::to_string(start) + "," +
                      std::to_string(rx) + ",2,3,4,5,6)");
  }
  void SeenAt(int64_t id, int64_t unixSeconds) {
    RawDb(path_).Exec("UPDATE interfaces SET last_seen=" + std::to_string(unixSeconds) +
                      " WHERE id=" + std::to_string(id));
  }
  static std::vector<std::string> Names(const std::vector<IfaceData>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.Name);
    return out;
  }
  static std::vector<std::string> Names(const std::vector<Iface>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.Name);
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Absent interfaces last seen before the bound are hidden even with recent
// history; present ones are drawn however long ago their row says they were
// seen; every registered interface is in one list or the other.
TEST_F(SeriesTest, ListDrawnHidesTheLongAbsent) {
  const int64_t wall = kT0 + 10 * 86400;
  const int64_t bound = wall - 86400;
  for (const char* name : {"lo", "eth0", "gone_recent", "gone_long", "gone_at_bound", "quiet"}) {
    Add(name);
  }
  const auto& ifaces = StoreTestPeer::Ifaces(*store_);
  for (const char* name : {"lo", "eth0", "gone_recent", "gone_long", "gone_at_bound"}) {
    Bucket(ifaces.at(name).ID, 21600, wall - 21600);
  }
  SeenAt(ifaces.at("gone_recent").ID, bound + 1);
  SeenAt(ifaces.at("gone_at_bound").ID, bound);
  SeenAt(ifaces.at("gone_long").ID, bound - 1);
  SeenAt(ifaces.at("eth0").ID, bound - 3600);
  SeenAt(ifaces.at("quiet").ID, wall);  // recent, but no history in the year

  auto list = store_->ListDrawn(Bg(), At(wall), {"lo", "eth0"}, At(bound));
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(Names(list->Drawn),
            (std::vector<std::string>{"eth0", "gone_at_bound", "gone_recent", "lo"}));
  EXPECT_EQ(Names(list->Hidden), (std::vector<std::string>{"gone_long", "quiet"}));
  for (const auto& d : list->Drawn) {
    EXPECT_EQ(d.Present, d.Name == "lo" || d.Name == "eth0") << d.Name;
    EXPECT_TRUE(d.Series.empty()) << d.Name;
    EXPECT_EQ(d.FileBase, ifaces.at(d.Name).FileBase);
  }
}

// Read one at a time, the interfaces come out as the one-transaction snapshot
// gives them.
TEST_F(SeriesTest, ReadSeriesGivesWhatTheSnapshotGives) {
  const std::vector<std::string> names{"a", "b", "c"};
  ASSERT_TRUE(store_->Commit(Bg(), At(kT0), names, {}));
  for (int i = 0; i < 20; ++i) {
    std::vector<sampler::Interval> step;
    for (size_t n = 0; n < names.size(); ++n) {
      if (n == 2 && i > 5) continue;  // "c" stops early
      step.push_back(Interval(names[n], At(kT0 + 60 * i), At(kT0 + 60 * i + 60), 1000 * (n + 1),
                              10 * (n + 1)));
    }
    ASSERT_TRUE(store_->Commit(Bg(), At(kT0 + 60 * i + 60), names, step));
  }
  const std::vector<Window> windows{{60, 24h}, {1800, 720h}, {21600, 8760h}};
  const base::Time wall = At(kT0 + 3600);
  auto whole = store_->Snapshot(Bg(), wall, {"a", "b"}, windows);
  ASSERT_TRUE(whole) << whole.error().Message();
  auto list = store_->ListDrawn(Bg(), wall, {"a", "b"}, wall - 8760h);
  ASSERT_TRUE(list) << list.error().Message();
  for (IfaceData& d : list->Drawn) {
    auto read = store_->ReadSeries(Bg(), wall, windows, d);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_TRUE(*read);
  }
  EXPECT_EQ(list->Drawn, *whole);
}

TEST_F(SeriesTest, ReadSeriesOfADroppedInterfaceIsFalse) {
  Add("a");
  auto list = store_->ListDrawn(Bg(), At(kT0), {"a"}, At(kT0 - 60));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Drawn.size(), 1u);
  // Retention drops it once it is gone and holds nothing.
  auto dropped = store_->Cleanup(Bg(), At(kT0 + 60), {});
  ASSERT_TRUE(dropped);
  ASSERT_EQ(dropped->size(), 1u);
  auto read = store_->ReadSeries(Bg(), At(kT0 + 60), {{60, 24h}}, list->Drawn[0]);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_FALSE(*read);
}

TEST_F(SeriesTest, ReadSeriesStopsOnADoneContext) {
  Add("a");
  auto list = store_->ListDrawn(Bg(), At(kT0), {"a"}, At(kT0 - 60));
  ASSERT_TRUE(list);
  auto ctx = base::Context::WithCancel(Bg());
  ctx->Cancel();
  auto read = store_->ReadSeries(ctx, At(kT0), {{60, 24h}}, list->Drawn[0]);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(base::kErrCanceled)) << read.error().Message();
}

// Readers on every read connection at once while the writer commits: the
// writer is never refused, and each interface is read from one state: its
// minute buckets, its half-hour buckets and its newest sample agree.
TEST_F(SeriesTest, ParallelReadsSeeEachInterfaceWholeBesideTheWriter) {
  const std::vector<std::string> names{"a", "b", "c", "d"};
  ASSERT_TRUE(store_->Commit(Bg(), At(kT0), names, {}));
  constexpr int kSteps = 150;
  constexpr int kThreads = Store::kReadConnections + 2;  // more than may read at once
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  std::thread writer = SteadyWriter(*store_, names, kSteps, done, failures);
  const std::vector<Window> windows{{60, 24h}, {1800, 24h}};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 2000 && !(done && i > 0); ++i) {
        auto list = store_->ListDrawn(Bg(), At(kT0 + 10 * kSteps), names, At(kT0));
        ASSERT_TRUE(list) << list.error().Message();
        ASSERT_EQ(list->Drawn.size(), names.size());
        IfaceData& d = list->Drawn[static_cast<size_t>(t + i) % names.size()];
        auto read = store_->ReadSeries(Bg(), At(kT0 + 10 * kSteps), windows, d);
        ASSERT_TRUE(read) << read.error().Message();
        ASSERT_TRUE(*read);
        double fine = 0;
        for (const auto& b : d.Series.at(60)) fine += b.RXBytes;
        double coarse = 0;
        for (const auto& b : d.Series.at(1800)) coarse += b.RXBytes;
        EXPECT_DOUBLE_EQ(fine, coarse);
        EXPECT_EQ(d.LastRX.has_value(), fine > 0);
        if (d.LastRX) {
          EXPECT_EQ(d.LastRX->End, At(kT0 + static_cast<int64_t>(fine / 1000) * 10));
        }
        ++reads;
      }
    });
  }
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(reads, kThreads);
}

}  // namespace
}  // namespace velandra::storage
