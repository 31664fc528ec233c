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

// Rows that need exact times or odd values are written over a raw connection; the store's own
// methods then read them back.
class SeriesTest : public StoreTest {
 protected:
  // The other columns get the distinct values 2 to 6, so that two of them swapped on reading would
  // show.
  void Bucket(int64_t id, int64_t level, int64_t start, double rx = 1) {
    RawDb(path_).Exec("INSERT INTO aggregates VALUES(" + std::to_string(id) + "," +
                      std::to_string(level) + "," + std::to_string(start) + "," +
                      std::to_string(rx) + ",2,3,4,5,6)");
  }
  // The two directions are set apart: an invalid one is stored with flag 0 and a NULL rate, and
  // its rate argument is ignored.
  void Sample(int64_t id, int64_t endNs, bool rxValid, bool txValid, double rxBps, double txBps) {
    auto rate = [](bool valid, double v) { return valid ? std::to_string(v) : "NULL"; };
    RawDb(path_).Exec("INSERT INTO samples VALUES(" + std::to_string(id) + "," +
                      std::to_string(endNs) + "," + std::to_string(endNs - 10) + ",'b',2," +
                      (rxValid ? "1" : "0") + "," + (txValid ? "1" : "0") + ",1,1," +
                      rate(rxValid, rxBps) + "," + rate(txValid, txBps) + ",NULL,NULL)");
  }
  void SeenAt(int64_t id, int64_t unixSeconds) {
    RawDb(path_).Exec("UPDATE interfaces SET last_seen=" + std::to_string(unixSeconds) +
                      " WHERE id=" + std::to_string(id));
  }
  // What a pass reads: the list, then each listed interface's series.
  std::vector<IfaceData> Read(base::Time wall, const std::vector<std::string>& present,
                              const std::vector<Window>& windows) {
    // The bound lies a day before kT0, so interfaces registered at kT0 are not hidden for having
    // been away too long.
    auto list = store_->ListDrawn(Bg(), wall, present, At(kT0 - 86400));
    EXPECT_TRUE(list) << list.error().Message();
    if (!list) return {};
    for (IfaceData& d : list->Drawn) {
      // Fills the listed entry in place, which is why the loop takes it by reference.
      auto read = store_->ReadSeries(Bg(), wall, windows, d);
      EXPECT_TRUE(read && *read) << (read ? d.Name : read.error().Message());
    }
    return list->Drawn;
  }
  // Keeps the order of the list, so the tests that compare these names check the drawing order
  // too.
  static std::vector<std::string> Names(const std::vector<IfaceData>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.Name);
    return out;
  }
  static std::vector<std::string> Names(const std::vector<Iface>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.Name);
    // The hidden ones are sorted first: their order is not part of what is tested.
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
    // Its end falls exactly on the wall time, so for these five the history is recent and only the
    // last time seen decides. "quiet" gets none.
    Bucket(ifaces.at(name).ID, 21600, wall - 21600);
  }
  // The bound itself still counts as recent: bound + 1 and bound are drawn, bound - 1 is hidden.
  SeenAt(ifaces.at("gone_recent").ID, bound + 1);
  SeenAt(ifaces.at("gone_at_bound").ID, bound);
  SeenAt(ifaces.at("gone_long").ID, bound - 1);
  // An hour before the bound, which would hide it if it were absent.
  SeenAt(ifaces.at("eth0").ID, bound - 3600);
  SeenAt(ifaces.at("quiet").ID, wall);  // recent, but no history in the year

  auto list = store_->ListDrawn(Bg(), At(wall), {"lo", "eth0"}, At(bound));
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(Names(list->Drawn),
            (std::vector<std::string>{"eth0", "gone_at_bound", "gone_recent", "lo"}));
  EXPECT_EQ(Names(list->Hidden), (std::vector<std::string>{"gone_long", "quiet"}));
  for (const auto& d : list->Drawn) {
    EXPECT_EQ(d.Present, d.Name == "lo" || d.Name == "eth0") << d.Name;
    // Listing leaves the series empty; they come with ReadSeries, one interface at a time.
    EXPECT_TRUE(d.Series.empty()) << d.Name;
    EXPECT_EQ(d.FileBase, ifaces.at(d.Name).FileBase);
  }
}

// Absent interfaces are drawn while they have a coarsest bucket in the last
// year, present ones always; names in byte order.
TEST_F(SeriesTest, ListDrawnListsPresentAndRecentInterfacesInByteOrder) {
  // The half second checks that the bound is worked out in whole seconds.
  const base::Time wall = At(kT0 + 400 * 86400, 500000000);
  // The listing bound: (wall - 365 days) in seconds, minus one coarse bucket.
  const int64_t bound = base::UnixSeconds(wall - std::chrono::days(365)) - 21600;
  for (const char* name : {"b", "a", "\xC3\xB1", "_x", "Z", "B"}) Add(name);
  const int64_t recent = Add("recent");
  const int64_t atBound = Add("at_bound");
  const int64_t old = Add("old");
  const int64_t fine = Add("fine_only");
  // The three coarse buckets lie one bucket after the bound, on it and one second before it; the
  // last no longer counts.
  Bucket(recent, 21600, bound + 21600);
  Bucket(atBound, 21600, bound);
  Bucket(old, 21600, bound - 1);
  Bucket(fine, 60, base::UnixSeconds(wall));  // only the coarsest level counts

  // The last-seen bound equals the time the interfaces were registered, so it hides none of them
  // and history alone decides. "ghost" is present but not registered, and must appear in neither
  // list.
  auto list =
      store_->ListDrawn(Bg(), wall, {"b", "a", "\xC3\xB1", "_x", "Z", "B", "ghost"}, At(kT0));
  ASSERT_TRUE(list) << list.error().Message();
  // Byte order puts capitals before the underscore, the underscore before small letters, and the
  // two-byte UTF-8 letter last.
  EXPECT_EQ(Names(list->Drawn),
            (std::vector<std::string>{"B", "Z", "_x", "a", "at_bound", "b", "recent", "\xC3\xB1"}));
  EXPECT_EQ(Names(list->Hidden), (std::vector<std::string>{"fine_only", "old"}));
  for (const auto& d : list->Drawn) {
    EXPECT_EQ(d.Present, d.Name != "recent" && d.Name != "at_bound") << d.Name;
    EXPECT_TRUE(d.Series.empty()) << d.Name;
    EXPECT_FALSE(d.LastRX || d.LastTX) << d.Name;
    EXPECT_EQ(d.LastSeen, At(kT0));
    // Bytes outside plain ASCII are written as _x and two hex digits in the file base, while the
    // name stays as it was.
    EXPECT_EQ(d.FileBase, d.Name == "\xC3\xB1" ? "_xC3_xB1" : d.Name);
  }
}

// What Commit stored comes back through the pass's reads: every level holds
// the bytes of every step, and the newest sample is the last step's.
TEST_F(SeriesTest, ReadSeriesGivesWhatWasCommitted) {
  const std::vector<std::string> names{"a", "b", "c"};
  // Registers the three names without any traffic.
  ASSERT_TRUE(store_->Commit(Bg(), At(kT0), names, {}));
  for (int i = 0; i < 20; ++i) {
    std::vector<sampler::Interval> step;
    for (size_t n = 0; n < names.size(); ++n) {
      // "c" gets steps 0 to 5, six in all, against twenty for the others.
      if (n == 2 && i > 5) continue;  // "c" stops early
      step.push_back(Interval(names[n], At(kT0 + 60 * i), At(kT0 + 60 * i + 60), 1000 * (n + 1),
                              10 * (n + 1)));
    }
    ASSERT_TRUE(store_->Commit(Bg(), At(kT0 + 60 * i + 60), names, step));
  }
  const std::vector<Window> windows{{60, 24h}, {1800, 720h}, {21600, 8760h}};
  // "c" is left out of the present names, so it is drawn through its recent history and marked as
  // absent.
  auto drawn = Read(At(kT0 + 3600), {"a", "b"}, windows);
  ASSERT_EQ(Names(drawn), names);
  for (size_t n = 0; n < names.size(); ++n) {
    const IfaceData& d = drawn[n];
    const int steps = n == 2 ? 6 : 20;
    EXPECT_EQ(d.Present, n < 2) << d.Name;
    for (const Window& w : windows) {
      // The sums must agree at every level: "a" has 20 * 1000 = 20000 bytes received and "c" has 6
      // * 3000 = 18000, whether in minutes or in coarser buckets.
      double rx = 0;
      double tx = 0;
      for (const auto& b : d.Series.at(w.Level)) {
        rx += b.RXBytes;
        tx += b.TXBytes;
      }
      EXPECT_DOUBLE_EQ(rx, 1000.0 * static_cast<double>((n + 1) * steps)) << d.Name << w.Level;
      EXPECT_DOUBLE_EQ(tx, 10.0 * static_cast<double>((n + 1) * steps)) << d.Name << w.Level;
    }
    // Each step fills one minute, so the finest level has one bucket per step.
    EXPECT_EQ(d.Series.at(60).size(), static_cast<size_t>(steps)) << d.Name;
    ASSERT_TRUE(d.LastRX && d.LastTX) << d.Name;
    EXPECT_EQ(d.LastRX->End, At(kT0 + 60 * steps)) << d.Name;
    // Bytes become bits per second over the 60-second step: for "a", 8 * 1000 / 60 is about 133.3.
    EXPECT_DOUBLE_EQ(d.LastRX->BPS, 8.0 * 1000 * static_cast<double>(n + 1) / 60) << d.Name;
    EXPECT_EQ(d.LastTX->End, At(kT0 + 60 * steps)) << d.Name;
  }
}

TEST_F(SeriesTest, PresentInterfaceWithoutDataHasEmptyWindows) {
  Add("eth0");
  auto drawn = Read(At(kT0), {"eth0"}, {{60, 24h}, {1800, 720h}});
  ASSERT_EQ(drawn.size(), 1u);
  // Each window asked for has its key with an empty list, so a caller can look up a level without
  // checking first.
  EXPECT_EQ(drawn[0].Series,
            (std::map<int64_t, std::vector<traffic::Bucket>>{{60, {}}, {1800, {}}}));
  EXPECT_FALSE(drawn[0].LastRX || drawn[0].LastTX);
}

TEST_F(SeriesTest, WindowIncludesBothBoundsAndOneBucketBeforeStart) {
  const int64_t id = Add("eth0");
  const base::Time wall = At(kT0 + 30, 700000000);
  // The wall time's 0.7 seconds are dropped, which leaves the bucket at to + 1 outside.
  const int64_t to = kT0 + 30;
  // One bucket further back than the hour asked for, so that a bucket already under way when the
  // window starts is included.
  const int64_t from = to - 3600 - 60;
  // Each bucket carries its own start as its received bytes, so a value attached to the wrong
  // bucket would show below.
  for (int64_t start : {from - 1, from, from + 60, to, to + 1}) Bucket(id, 60, start, start);
  Bucket(id, 1800, from);  // another level stays out of the level-60 list
  auto drawn = Read(wall, {"eth0"}, {{60, 1h}});
  ASSERT_EQ(drawn.size(), 1u);
  std::vector<int64_t> starts;
  for (const auto& b : drawn[0].Series.at(60)) {
    starts.push_back(base::UnixSeconds(b.Start));
    EXPECT_EQ(b, (traffic::Bucket{{static_cast<double>(starts.back()), 2, 3, 4, 5, 6}, b.Start}));
  }
  EXPECT_EQ(starts, (std::vector<int64_t>{from, from + 60, to}));
}

TEST_F(SeriesTest, LaterWindowOfSameLevelReplacesEarlier) {
  const int64_t id = Add("eth0");
  Bucket(id, 60, kT0 - 7200);
  Bucket(id, 60, kT0 - 60);
  // The first window would take both buckets, the second just the one at kT0 - 60. One bucket left
  // means that the lists were replaced, not merged.
  auto drawn = Read(At(kT0), {"eth0"}, {{60, 24h}, {60, 10min}});
  ASSERT_EQ(drawn.size(), 1u);
  ASSERT_EQ(drawn[0].Series.size(), 1u);
  ASSERT_EQ(drawn[0].Series.at(60).size(), 1u);
  EXPECT_EQ(drawn[0].Series.at(60)[0].Start, At(kT0 - 60));
}

TEST_F(SeriesTest, LastIsNewestValidSamplePerDirection) {
  const int64_t both = Add("both");
  const int64_t rxOnly = Add("rx_only");
  Sample(both, 1000, true, true, 10, 20);
  // The newest sample valid for receiving: the one at 3000 is later but invalid in that direction,
  // so LastRX stays at 2000 with rate 11, while LastTX takes 3000 with 22.
  Sample(both, 2000, true, false, 11, 0);
  Sample(both, 3000, false, true, 0, 22);
  Sample(rxOnly, 5000, true, false, 7, 0);
  // No windows at all: the last samples are read regardless.
  auto drawn = Read(At(kT0), {"both", "rx_only"}, {});
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].LastRX, (traffic::Last{base::FromUnixNanos(2000), 11}));
  EXPECT_EQ(drawn[0].LastTX, (traffic::Last{base::FromUnixNanos(3000), 22}));
  EXPECT_EQ(drawn[1].LastRX, (traffic::Last{base::FromUnixNanos(5000), 7}));
  // No valid sample in a direction gives no value, rather than a rate of zero.
  EXPECT_EQ(drawn[1].LastTX, std::nullopt);
}

TEST_F(SeriesTest, ReadingChangesNothing) {
  const int64_t id = Add("eth0");
  Bucket(id, 60, kT0);
  const std::string before = Contents(path_);
  // "new" is named as present but has no row; reading must not register it, either in the database
  // or in memory.
  Read(At(kT0), {"eth0", "new"}, {{60, 1h}});
  EXPECT_EQ(Contents(path_), before);
  EXPECT_EQ(StoreTestPeer::Ifaces(*store_).size(), 1u);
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
  // The entry was listed before the removal and is now stale, as can happen when a cleanup runs
  // between the two calls of a pass.
  auto read = store_->ReadSeries(Bg(), At(kT0 + 60), {{60, 24h}}, list->Drawn[0]);
  ASSERT_TRUE(read) << read.error().Message();
  // A vanished interface is a result of its own and not an error, so a pass can skip it and go on.
  EXPECT_FALSE(*read);
}

TEST_F(SeriesTest, EndedContextFailsBothReadsWithItsError) {
  Add("a");
  // Listed with a live context first, so that ReadSeries below has a real interface and can fail
  // only because of its context.
  auto list = store_->ListDrawn(Bg(), At(kT0), {"a"}, At(kT0 - 60));
  ASSERT_TRUE(list);
  auto cancelled = base::Context::WithCancel(Bg());
  cancelled->Cancel();
  auto expired = base::Context::WithTimeout(Bg(), 0ns);
  // Waits until the timeout has really taken effect; otherwise the reads might start with the
  // context still live.
  ASSERT_TRUE(expired->WaitFor(10s));
  // Cancelled and expired contexts must stay distinguishable in the error that comes back.
  for (const auto& [ctx, err] :
       {std::pair{cancelled, base::kErrCanceled}, std::pair{expired, base::kErrDeadlineExceeded}}) {
    auto listed = store_->ListDrawn(ctx, At(kT0), {"a"}, At(kT0 - 60));
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().Is(err)) << listed.error().Message();
    auto read = store_->ReadSeries(ctx, At(kT0), {{60, 24h}}, list->Drawn[0]);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().Is(err)) << read.error().Message();
  }
}

// Readers on every read connection at once while the writer commits: the
// writer is never refused, and each interface is read from one state: its
// minute buckets, its half-hour buckets and its newest sample agree.
TEST_F(SeriesTest, ParallelReadsSeeEachInterfaceWholeBesideTheWriter) {
  const std::vector<std::string> names{"a", "b", "c", "d"};
  ASSERT_TRUE(store_->Commit(Bg(), At(kT0), names, {}));
  constexpr int kSteps = 150;
  // Two more threads than read connections, so some have to wait their turn.
  constexpr int kThreads = Store::kReadConnections + 2;  // more than may read at once
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  std::thread writer = SteadyWriter(*store_, names, kSteps, done, failures);
  const std::vector<Window> windows{{60, 24h}, {1800, 24h}};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      // Goes on until the writer is done, with 2000 rounds as the ceiling. The test on i gives
      // each thread at least one round, even if the writer finished before it started.
      for (int i = 0; i < 2000 && !(done && i > 0); ++i) {
        auto list = store_->ListDrawn(Bg(), At(kT0 + 10 * kSteps), names, At(kT0));
        // An ASSERT in here ends this thread's loop and marks the test as failed; the other
        // threads carry on.
        ASSERT_TRUE(list) << list.error().Message();
        ASSERT_EQ(list->Drawn.size(), names.size());
        // Thread and round together pick the interface, so at any moment the threads are spread
        // over the four names.
        IfaceData& d = list->Drawn[static_cast<size_t>(t + i) % names.size()];
        auto read = store_->ReadSeries(Bg(), At(kT0 + 10 * kSteps), windows, d);
        ASSERT_TRUE(read) << read.error().Message();
        ASSERT_TRUE(*read);
        double fine = 0;
        for (const auto& b : d.Series.at(60)) fine += b.RXBytes;
        double coarse = 0;
        for (const auto& b : d.Series.at(1800)) coarse += b.RXBytes;
        // A commit adds its bytes to both levels, so a read that caught part of one would give
        // different sums.
        EXPECT_DOUBLE_EQ(fine, coarse);
        EXPECT_EQ(d.LastRX.has_value(), fine > 0);
        if (d.LastRX) {
          // Each step adds 1000 bytes over ten seconds, so the bytes tell how far the writer had
          // got: 7000 bytes mean that the newest sample must end at kT0 + 70.
          EXPECT_EQ(d.LastRX->End, At(kT0 + static_cast<int64_t>(fine / 1000) * 10));
        }
        ++reads;
      }
    });
  }
  // The readers use the store and this function's variables by reference, so all threads are
  // joined before either goes away.
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures, 0);
  // More reads than threads means that at least one reader came round again, so the test did not
  // pass on a single round each.
  EXPECT_GT(reads, kThreads);
}

}  // namespace
}  // namespace velandra::storage
