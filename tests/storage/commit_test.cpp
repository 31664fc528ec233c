#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "helpers.h"

namespace velandra::storage {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

class CommitTest : public StoreTest {
 protected:
  CommitCounts Commit(base::Time wall, const std::vector<std::string>& present,
                      const std::vector<sampler::Interval>& intervals) {
    auto r = store_->Commit(Bg(), wall, present, intervals);
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or(CommitCounts{});
  }

  Rows Samples(const std::string& columns = "start_ns,end_ns,rx_bytes,tx_bytes") {
    return RawDb(path_).Query("SELECT " + columns + " FROM samples ORDER BY iface_id,end_ns");
  }

  static std::string Ns(base::Time t) { return std::to_string(base::UnixNanos(t)); }
};

TEST_F(CommitTest, EmptyStepCommitsNothing) {
  EXPECT_EQ(Commit(At(kT0), {}, {}), CommitCounts{});
  EXPECT_EQ(RawDb(path_).Int("SELECT count(*) FROM interfaces"), 0);
}

TEST_F(CommitTest, FirstStepRegistersPresentNames) {
  EXPECT_EQ(Commit(At(kT0, 999999999), {"eth0", "lo", "eth0"}, {}), CommitCounts{});
  EXPECT_EQ(
      RawDb(path_).Query("SELECT name,file_base,first_seen,last_seen FROM interfaces ORDER BY id"),
      (Rows{{"eth0", "eth0", std::to_string(kT0), std::to_string(kT0)},
            {"lo", "lo", std::to_string(kT0), std::to_string(kT0)}}));
  const auto& ifaces = StoreTestPeer::Ifaces(*store_);
  ASSERT_EQ(ifaces.size(), 2u);
  EXPECT_EQ(ifaces.at("eth0").LastSeen, At(kT0));
  EXPECT_EQ(StoreTestPeer::Bases(*store_), (std::unordered_set<std::string>{"eth0", "lo"}));
}

TEST_F(CommitTest, LastSeenOnlyRises) {
  Commit(At(kT0), {"eth0"}, {});
  Commit(At(kT0 + 100), {"eth0"}, {});
  Commit(At(kT0 + 50), {"eth0"}, {});
  EXPECT_EQ(RawDb(path_).Query("SELECT first_seen,last_seen FROM interfaces"),
            (Rows{{std::to_string(kT0), std::to_string(kT0 + 100)}}));
  EXPECT_EQ(StoreTestPeer::Ifaces(*store_).at("eth0").LastSeen, At(kT0 + 100));
}

struct SeenCase {
  std::string Label;
  // Of the interfaces a..f (ids 1 to 6, all seen at kT0), and names new at the step.
  std::vector<std::string> Present;
};

class LastSeenTest : public CommitTest, public testing::WithParamInterface<SeenCase> {};

// Only the names of the step rise, whatever the ids of those absent between
// them, the new ones and the order they come in; the cache says what the file says.
TEST_P(LastSeenTest, RisesForThePresentOnly) {
  const std::vector<std::string> known{"a", "b", "c", "d", "e", "f"};
  Commit(At(kT0), known, {});
  Commit(At(kT0 + 10), GetParam().Present, {});

  Rows want;
  std::vector<std::string> names = known;
  for (const std::string& name : GetParam().Present) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  for (const std::string& name : names) {
    const bool present = std::find(GetParam().Present.begin(), GetParam().Present.end(), name) !=
                         GetParam().Present.end();
    want.push_back({name, std::to_string(present ? kT0 + 10 : kT0)});
  }
  EXPECT_EQ(RawDb(path_).Query("SELECT name,last_seen FROM interfaces ORDER BY id"), want);
  for (const auto& row : want) {
    EXPECT_EQ(StoreTestPeer::Ifaces(*store_).at(row[0]).LastSeen, At(std::stoll(row[1]))) << row[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LastSeenTest,
    testing::Values(SeenCase{"All", {"f", "e", "d", "c", "b", "a"}}, SeenCase{"None", {}},
                    SeenCase{"GapInTheMiddle", {"a", "b", "d", "e", "f"}},
                    SeenCase{"EndsAbsent", {"b", "c", "d", "e"}},
                    SeenCase{"Alternating", {"e", "c", "a"}}, SeenCase{"OneAlone", {"d"}},
                    SeenCase{"NewBesideAbsent", {"a", "b", "g", "h"}},
                    SeenCase{"NewAfterAll", {"a", "b", "c", "d", "e", "f", "g"}},
                    SeenCase{"RepeatedNames", {"b", "b", "d", "d"}}),
    [](const testing::TestParamInfo<SeenCase>& info) { return info.param.Label; });

// More interfaces than one statement raises at once, some absent here and
// there, some only in the intervals.
TEST_F(CommitTest, LastSeenOfManyInterfaces) {
  std::vector<std::string> all;
  for (int i = 0; i < 700; ++i) all.push_back("if" + std::to_string(i));
  Commit(At(kT0), all, {});
  std::vector<std::string> present;
  std::vector<sampler::Interval> ivs;
  for (int i = 0; i < 700; ++i) {
    if (i % 97 == 5 || i == 256 || i == 511) {
      ivs.push_back(Interval(all[i], At(kT0), At(kT0 + 10)));
    } else {
      present.push_back(all[i]);
    }
  }
  present.push_back("new");
  Commit(At(kT0 + 10), present, ivs);
  EXPECT_EQ(RawDb(path_).Int("SELECT count(*) FROM interfaces WHERE last_seen=" +
                             std::to_string(kT0 + 10)),
            static_cast<int64_t>(present.size()));
  for (const sampler::Interval& iv : ivs) {
    EXPECT_EQ(RawDb(path_).Int("SELECT last_seen FROM interfaces WHERE name='" + iv.Name + "'"),
              kT0)
        << iv.Name;
    EXPECT_EQ(StoreTestPeer::Ifaces(*store_).at(iv.Name).LastSeen, At(kT0)) << iv.Name;
  }
}

TEST_F(CommitTest, StoresSampleColumns) {
  auto iv = Interval("eth0", At(kT0), At(kT0 + 10), 1250, 2500);
  iv.Index = 7;
  iv.BootID = "4f1c";
  iv.RXCounter = 1;
  iv.TXCounter = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(Commit(At(kT0 + 10), {"eth0"}, {iv}), (CommitCounts{1, 0, 0, 0}));
  EXPECT_EQ(Samples("start_ns,end_ns,boot_id,ifindex,rx_valid,tx_valid,rx_bytes,tx_bytes,"
                    "rx_bps,tx_bps,rx_counter,tx_counter"),
            (Rows{{Ns(At(kT0)), Ns(At(kT0 + 10)), "4f1c", "7", "1", "1", "1250", "2500", "1000.0",
                   "2000.0", "0000000000000001", "FFFFFFFFFFFFFFFF"}}));
  EXPECT_EQ(RawDb(path_).Text("SELECT typeof(rx_counter)||length(rx_counter) FROM samples"),
            "blob8");
  EXPECT_EQ(StoreTestPeer::LastEnd(*store_).begin()->second, base::UnixNanos(At(kT0 + 10)));
}

TEST_F(CommitTest, InvalidDirectionStoresNullRateAndBytesAsGiven) {
  auto iv = Interval("eth0", At(kT0), At(kT0 + 10), 1250, 777);
  iv.TXValid = false;
  Commit(At(kT0 + 10), {}, {iv});
  EXPECT_EQ(Samples("rx_valid,tx_valid,rx_bytes,tx_bytes,rx_bps,tx_bps"),
            (Rows{{"1", "0", "1250", "777", "1000.0", "NULL"}}));
  EXPECT_EQ(
      RawDb(path_).Query("SELECT level,tx_bytes,tx_secs,tx_max FROM aggregates ORDER BY level"),
      (Rows{{"60", "0.0", "0.0", "0.0"},
            {"1800", "0.0", "0.0", "0.0"},
            {"21600", "0.0", "0.0", "0.0"}}));
}

TEST_F(CommitTest, AggregatesAddUpAndKeepMaximum) {
  // 10:00:30-10:01:30 splits over two minute buckets; the second interval adds to the second.
  auto a = Interval("eth0", At(kT0 + 30), At(kT0 + 90), 6000, 0);
  auto b = Interval("eth0", At(kT0 + 90), At(kT0 + 100), 10000, 0);
  EXPECT_EQ(Commit(At(kT0 + 100), {"eth0"}, {a, b}), (CommitCounts{2, 0, 0, 0}));
  EXPECT_EQ(RawDb(path_).Query("SELECT level,bucket,rx_bytes,rx_secs,rx_max FROM aggregates "
                               "ORDER BY level,bucket"),
            (Rows{{"60", std::to_string(kT0), "3000.0", "30.0", "800.0"},
                  {"60", std::to_string(kT0 + 60), "13000.0", "40.0", "8000.0"},
                  {"1800", std::to_string(kT0), "16000.0", "70.0", "8000.0"},
                  {"21600", std::to_string(kT0 - kT0 % 21600), "16000.0", "70.0", "8000.0"}}));
}

TEST_F(CommitTest, HalfOverlapIsCutToStoredEnd) {
  Commit(At(kT0 + 30), {"eth0"}, {Interval("eth0", At(kT0 - 30), At(kT0 + 30), 0, 0)});
  auto iv = Interval("eth0", At(kT0), At(kT0 + 60), 1001, 0);
  iv.Elapsed = 60s;
  EXPECT_EQ(Commit(At(kT0 + 60), {"eth0"}, {iv}), (CommitCounts{1, 0, 1, 0}));
  EXPECT_EQ(RawDb(path_).Query("SELECT start_ns,rx_bytes,tx_bytes,rx_bps FROM samples "
                               "WHERE end_ns=" +
                               Ns(At(kT0 + 60))),
            (Rows{{Ns(At(kT0 + 30)), "501", "0", "133.6"}}));
}

struct EdgeCase {
  std::string Label;
  // Start and end of the second interval, seconds after kT0; the first covers [0, 10].
  int64_t Start;
  int64_t End;
  CommitCounts Counts;
  int64_t StoredStart;
};

class CommitEdgeTest : public CommitTest, public testing::WithParamInterface<EdgeCase> {};

TEST_P(CommitEdgeTest, SecondIntervalAgainstFirst) {
  const auto& c = GetParam();
  for (bool sameCall : {false, true}) {
    SCOPED_TRACE(sameCall ? "same call" : "next call");
    TempDir dir;
    auto store = MustOpen(dir.File("h.sqlite3"));
    ASSERT_TRUE(store);
    auto first = Interval("eth0", At(kT0), At(kT0 + 10));
    auto second = Interval("eth0", At(kT0 + c.Start), At(kT0 + c.End));
    CommitCounts got;
    if (sameCall) {
      got = store->Commit(Bg(), At(kT0), {"eth0"}, {first, second}).value();
      got.Inserted -= 1;
    } else {
      ASSERT_TRUE(store->Commit(Bg(), At(kT0), {"eth0"}, {first}));
      got = store->Commit(Bg(), At(kT0), {"eth0"}, {second}).value();
    }
    EXPECT_EQ(got, c.Counts);
    auto rows = RawDb(dir.File("h.sqlite3")).Query("SELECT start_ns FROM samples ORDER BY end_ns");
    if (c.Counts.Inserted == 1) {
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[1][0], Ns(At(kT0 + c.StoredStart)));
    } else {
      EXPECT_EQ(rows.size(), 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Overlaps, CommitEdgeTest,
                         testing::Values(EdgeCase{"starts_at_stored_end", 10, 20, {1, 0, 0, 0}, 10},
                                         EdgeCase{"ends_at_stored_end", 0, 10, {0, 0, 0, 1}, 0},
                                         EdgeCase{"inside_stored", 2, 8, {0, 0, 0, 1}, 0},
                                         EdgeCase{"clock_went_back", -20, -10, {0, 0, 0, 1}, 0},
                                         EdgeCase{"straddles_stored_end", 5, 15, {1, 0, 1, 0}, 10},
                                         EdgeCase{"after_gap", 30, 40, {1, 0, 0, 0}, 30}),
                         [](const testing::TestParamInfo<EdgeCase>& info) {
                           return info.param.Label;
                         });

// Stored: [0, 10] and, as a clock trusted while it was far ahead for a
// moment leaves it (last_seen followed it there), [100000, 100010]. The time
// between is a gap that intervals may fill; what overlaps either sample, or
// lies before both where buckets already hold its time, is refused.
struct GapCase {
  std::string Label;
  int64_t Start;
  int64_t End;
  CommitCounts Counts;
  // The start stored, when the interval is stored.
  int64_t StoredStart;
};

class CommitGapTest : public CommitTest, public testing::WithParamInterface<GapCase> {};

TEST_P(CommitGapTest, OnlyRealOverlapsAreRefused) {
  const auto& c = GetParam();
  for (bool sameCall : {false, true}) {
    SCOPED_TRACE(sameCall ? "same call" : "next call");
    TempDir dir;
    const std::string path = dir.File("h.sqlite3");
    std::vector<sampler::Interval> stored = {
        Interval("eth0", At(kT0), At(kT0 + 10)),
        Interval("eth0", At(kT0 + 100000), At(kT0 + 100010)),
    };
    auto iv = Interval("eth0", At(kT0 + c.Start), At(kT0 + c.End));
    CommitCounts got;
    {
      auto store = MustOpen(path);
      ASSERT_TRUE(store);
      if (sameCall) {
        stored.push_back(iv);
        got = store->Commit(Bg(), At(kT0 + 100010), {"eth0"}, stored).value();
        got.Inserted -= 2;
      } else {
        ASSERT_TRUE(store->Commit(Bg(), At(kT0 + 100010), {"eth0"}, stored));
        ASSERT_TRUE(store->Close());
        // The caches are loaded anew, as after a restart.
        store = MustOpen(path);
        ASSERT_TRUE(store);
        got = store->Commit(Bg(), At(kT0), {"eth0"}, {iv}).value();
      }
      EXPECT_EQ(got, c.Counts);
      EXPECT_EQ(StoreTestPeer::LastEnd(*store).begin()->second, base::UnixNanos(At(kT0 + 100010)));
    }
    RawDb raw(path);
    const std::string kept =
        "SELECT count(*) FROM samples WHERE start_ns=" + Ns(At(kT0 + c.StoredStart)) +
        " AND end_ns=" + Ns(At(kT0 + c.End));
    EXPECT_EQ(raw.Int("SELECT count(*) FROM samples"), 2 + c.Counts.Inserted);
    EXPECT_EQ(raw.Int(kept), c.Counts.Inserted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, CommitGapTest,
    testing::Values(GapCase{"fills_the_gap", 10, 20, {1, 0, 0, 0}, 10},
                    GapCase{"later_in_the_gap", 500, 510, {1, 0, 0, 0}, 500},
                    GapCase{"straddles_the_earlier_end", 5, 15, {1, 0, 1, 0}, 10},
                    GapCase{"ends_at_the_later_start", 99990, 100000, {1, 0, 0, 0}, 99990},
                    GapCase{"runs_into_the_later", 99995, 100005, {0, 0, 0, 1}, 0},
                    GapCase{"inside_the_later", 100002, 100008, {0, 0, 0, 1}, 0},
                    GapCase{"inside_the_earlier", 2, 8, {0, 0, 0, 1}, 0},
                    // 09:59:40: the six-hour bucket of the first sample holds that time.
                    GapCase{"before_both_where_buckets_hold_it", -20, -10, {0, 0, 0, 1}, 0},
                    // 03:00: no bucket of the interface reaches back there.
                    GapCase{"before_both_where_nothing_is", -25200, -25190, {1, 0, 0, 0}, -25200}),
    [](const testing::TestParamInfo<GapCase>& info) { return info.param.Label; });

TEST_F(CommitTest, ExistingRowWithSameEndIsDuplicate) {
  Commit(At(kT0), {"eth0"}, {});
  // A row the caches do not know of, as a foreign writer would leave it.
  RawDb(path_).Exec("INSERT INTO samples VALUES(1," + Ns(At(kT0 + 10)) + "," + Ns(At(kT0)) +
                    ",'b',2,1,1,5,5,4.0,4.0,NULL,NULL)");
  const std::string before = Contents(path_);
  EXPECT_EQ(Commit(At(kT0 + 10), {}, {Interval("eth0", At(kT0 + 5), At(kT0 + 10))}),
            (CommitCounts{0, 1, 0, 0}));
  EXPECT_EQ(Contents(path_), before);
  // No stored end known: absent from the cache, which counts as 0.
  EXPECT_FALSE(StoreTestPeer::LastEnd(*store_).contains(1));
}

TEST_F(CommitTest, DeltaBeyondSignedRangeIsDiscarded) {
  const uint64_t tooBig = uint64_t{std::numeric_limits<int64_t>::max()} + 1;
  auto rx = Interval("eth0", At(kT0), At(kT0 + 10), tooBig, 0);
  auto tx = Interval("eth1", At(kT0), At(kT0 + 10), 0, tooBig);
  auto edge = Interval("eth2", At(kT0), At(kT0 + 10), tooBig - 1, tooBig - 1);
  EXPECT_EQ(Commit(At(kT0 + 10), {}, {rx, tx, edge}), (CommitCounts{1, 0, 0, 2}));
  EXPECT_EQ(Samples("rx_bytes"), (Rows{{"9223372036854775807"}}));
}

struct FailCase {
  std::string Label;
  std::string Trigger;
  std::string Message;
};

class CommitFailureTest : public CommitTest, public testing::WithParamInterface<FailCase> {};

// Whatever statement fails, the step leaves no trace and the same step then succeeds.
TEST_P(CommitFailureTest, LeavesNoTraceAndNextStepRegistersAgain) {
  Commit(At(kT0), {"eth0"}, {Interval("eth0", At(kT0 - 10), At(kT0))});
  const std::string before = Contents(path_);
  const auto ifaces = StoreTestPeer::Ifaces(*store_);
  const auto bases = StoreTestPeer::Bases(*store_);
  const auto lastEnd = StoreTestPeer::LastEnd(*store_);

  RawDb(path_).Exec(GetParam().Trigger);
  const std::vector<std::string> present{"eth0", "a/b"};
  auto bad = Interval("bad", At(kT0), At(kT0 + 10));
  bad.Index = 99;
  const std::vector<sampler::Interval> step{Interval("eth0", At(kT0), At(kT0 + 10)),
                                            Interval("a_x2Fb", At(kT0), At(kT0 + 10)), bad};
  auto r = store_->Commit(Bg(), At(kT0 + 10), present, step);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), GetParam().Message);

  RawDb(path_).Exec("DROP TRIGGER fail");
  EXPECT_EQ(Contents(path_), before);
  EXPECT_EQ(StoreTestPeer::Ifaces(*store_), ifaces);
  EXPECT_EQ(StoreTestPeer::Bases(*store_), bases);
  EXPECT_EQ(StoreTestPeer::LastEnd(*store_), lastEnd);

  EXPECT_EQ(Commit(At(kT0 + 10), present, step), (CommitCounts{3, 0, 0, 0}));
  EXPECT_EQ(RawDb(path_).Query("SELECT name,file_base FROM interfaces ORDER BY id"),
            (Rows{{"eth0", "eth0"}, {"a/b", "a_x2Fb"}, {"a_x2Fb", "a_x2Fb~2"}, {"bad", "bad"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Statements, CommitFailureTest,
    testing::Values(FailCase{"sample",
                             "CREATE TRIGGER fail BEFORE INSERT ON samples WHEN NEW.ifindex=99 "
                             "BEGIN SELECT RAISE(ABORT,'disco lleno'); END",
                             "guardando muestra de bad: disco lleno"},
                    FailCase{"aggregate",
                             "CREATE TRIGGER fail BEFORE INSERT ON aggregates WHEN NEW.iface_id=4 "
                             "BEGIN SELECT RAISE(ABORT,'disco lleno'); END",
                             "actualizando agregado: disco lleno"},
                    FailCase{"registration",
                             "CREATE TRIGGER fail BEFORE INSERT ON interfaces WHEN NEW.name='bad' "
                             "BEGIN SELECT RAISE(ABORT,'disco lleno'); END",
                             "registrando interfaz \"bad\": disco lleno"},
                    FailCase{"last_seen",
                             "CREATE TRIGGER fail BEFORE UPDATE ON interfaces WHEN NEW.name='a/b' "
                             "BEGIN SELECT RAISE(ABORT,'disco lleno'); END",
                             "disco lleno"}),
    [](const testing::TestParamInfo<FailCase>& info) { return info.param.Label; });

TEST_F(CommitTest, CancelledContextChangesNothing) {
  Commit(At(kT0), {"eth0"}, {});
  const std::string before = Contents(path_);
  auto ctx = base::Context::WithCancel(Bg());
  ctx->Cancel();
  auto r = store_->Commit(ctx, At(kT0 + 10), {"eth1"}, {Interval("eth0", At(kT0), At(kT0 + 10))});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kErrCanceled));
  EXPECT_EQ(Contents(path_), before);
  EXPECT_EQ(StoreTestPeer::Ifaces(*store_).size(), 1u);
}

TEST_F(CommitTest, WallClockBackNeverOverlapsSamples) {
  // Steps of 10 s with the clock set back by 25 s twice.
  int64_t t = 0;
  for (int i = 0; i < 30; ++i) {
    if (i == 10 || i == 20) t -= 25;
    Commit(At(kT0 + t + 10), {"eth0"}, {Interval("eth0", At(kT0 + t), At(kT0 + t + 10))});
    t += 10;
  }
  RawDb raw(path_);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM (SELECT start_ns, lag(end_ns) OVER "
                    "(PARTITION BY iface_id ORDER BY end_ns) AS prev FROM samples) "
                    "WHERE start_ns < prev"),
            0);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM samples"), 30 - 2 * 2);
}

}  // namespace
}  // namespace velandra::storage

namespace velandra::storage {
namespace {

// History written long after the fact (as a generator does) must end up as if
// it had been written live and aged out since: the buckets a cleanup would
// delete at once are never written, and the rest are all there.
TEST_F(CommitTest, BucketsPastTheirRetentionAreNotWritten) {
  const base::Time wall = At(kT0);
  // Six hours ending three days before the step: older than the 60 s level keeps.
  const base::Time end = wall - std::chrono::hours(72);
  const base::Time start = end - std::chrono::hours(6);
  EXPECT_EQ(Commit(wall, {"eth0"}, {Interval("eth0", start, end, 21600, 43200)}).Inserted, 1);

  RawDb db(path_);
  EXPECT_EQ(db.Int("SELECT count(*) FROM aggregates WHERE level=60"), 0);
  EXPECT_EQ(db.Int("SELECT count(*) FROM aggregates WHERE level=1800"), 12);
  EXPECT_EQ(db.Int("SELECT sum(rx_bytes) FROM aggregates WHERE level=1800"), 21600);
  EXPECT_EQ(db.Int("SELECT sum(tx_bytes) FROM aggregates WHERE level=21600"), 43200);
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples"), 1);

  const std::string before = Contents(path_);
  auto cleaned = store_->Cleanup(Bg(), wall, {"eth0"});
  ASSERT_TRUE(cleaned) << cleaned.error().Message();
  EXPECT_EQ(db.Int("SELECT count(*) FROM aggregates"), 14);
  EXPECT_NE(Contents(path_), before) << "the aged sample is still removed by the cleanup";
}

}  // namespace
}  // namespace velandra::storage

namespace velandra::storage {
namespace {

// eth0 has [0, 10] and, measured while the wall clock was 400 days ahead,
// [L, L + 10] and [L + 10, L + 20] of the same boot; eth1 has a sample of
// another boot there. Moving boot "b" from L back by `Back` seconds puts the
// two where they were measured, with their bytes in the buckets there.
struct ShiftCase {
  std::string Label;
  int64_t Back;
  CommitCounts Counts;
  // Sample spans of eth0 afterwards, seconds after kT0.
  std::vector<std::pair<int64_t, int64_t>> Spans;
};

class ShiftTest : public CommitTest, public testing::WithParamInterface<ShiftCase> {};

constexpr int64_t kAhead = int64_t{400} * 86400;

TEST_P(ShiftTest, MovesSamplesAndTheirBuckets) {
  const auto& c = GetParam();
  auto iv = [](const char* name, const char* boot, int64_t s, int64_t e) {
    auto i = Interval(name, At(kT0 + s), At(kT0 + e));
    i.BootID = boot;
    return i;
  };
  Commit(At(kT0 + 10), {"eth0", "eth1"},
         {iv("eth0", "b", 0, 10), iv("eth0", "b", kAhead, kAhead + 10),
          iv("eth0", "b", kAhead + 10, kAhead + 20), iv("eth1", "otra", kAhead + 5, kAhead + 15)});
  RawDb raw(path_);

  auto moved = store_->Shift(Bg(), At(kT0 + 30), "b", At(kT0 + kAhead), At(kT0 + kAhead + 20),
                             -std::chrono::seconds(c.Back));
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(*moved, c.Counts);

  Rows spans;
  for (auto [s, e] : c.Spans) spans.push_back({Ns(At(kT0 + s)), Ns(At(kT0 + e))});
  EXPECT_EQ(raw.Query("SELECT start_ns,end_ns FROM samples JOIN interfaces ON id=iface_id "
                      "WHERE name='eth0' ORDER BY end_ns"),
            spans);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM samples JOIN interfaces ON id=iface_id WHERE "
                    "name='eth1' AND boot_id='otra'"),
            1);
  // Nothing of eth0 is left 400 days ahead, and its bytes add up to its samples.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM aggregates JOIN interfaces ON id=iface_id WHERE "
                    "name='eth0' AND bucket>" +
                    std::to_string(kT0 + 86400)),
            0);
  for (int level : {60, 1800, 21600}) {
    EXPECT_EQ(raw.Int("SELECT round(sum(rx_bytes)) FROM aggregates JOIN interfaces ON id=iface_id "
                      "WHERE name='eth0' AND level=" +
                      std::to_string(level)),
              1000 * static_cast<int64_t>(c.Spans.size()))
        << level;
  }
  const int64_t newest = base::UnixNanos(At(kT0 + c.Spans.back().second));
  EXPECT_EQ(StoreTestPeer::LastEnd(*store_).at(StoreTestPeer::Ifaces(*store_).at("eth0").ID),
            newest);
  // Recording goes on from there without a cut.
  EXPECT_EQ(Commit(At(kT0 + 40), {"eth0"}, {iv("eth0", "b", 30, 40)}), (CommitCounts{1, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Moves, ShiftTest,
    testing::Values(
        ShiftCase{"into_the_gap", kAhead - 10, {2, 0, 0, 0}, {{0, 10}, {10, 20}, {20, 30}}},
        ShiftCase{"onto_stored_history", kAhead, {1, 0, 0, 1}, {{0, 10}, {10, 20}}}),
    [](const testing::TestParamInfo<ShiftCase>& info) { return info.param.Label; });

}  // namespace
}  // namespace velandra::storage

namespace velandra::storage {
namespace {

// eth0 was last seen at kT0, and its newest samples lie a thousand seconds
// past that, [1000, 1010] and [1010, 1020]: a clock far ahead that was never
// put right stored them. When a later run reaches their time, what it
// measures takes their place; samples stored past last_seen by the run
// itself are met as any stored history is.
struct UnconfirmedCase {
  std::string Label;
  bool Reopened;
  int64_t Start;
  int64_t End;
  CommitCounts Counts;
  // Sample spans of eth0 afterwards, seconds after kT0.
  std::vector<std::pair<int64_t, int64_t>> Spans;
};

class UnconfirmedTest : public CommitTest, public testing::WithParamInterface<UnconfirmedCase> {};

TEST_P(UnconfirmedTest, GiveWayToWhatIsMeasuredAtTheirTime) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("h.sqlite3");
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Commit(
      Bg(), At(kT0), {"eth0"},
      {Interval("eth0", At(kT0 - 10), At(kT0)), Interval("eth0", At(kT0 + 1000), At(kT0 + 1010)),
       Interval("eth0", At(kT0 + 1010), At(kT0 + 1020))}));
  if (c.Reopened) {
    ASSERT_TRUE(store->Close());
    store = MustOpen(path);
    ASSERT_TRUE(store);
  }
  auto got = store->Commit(Bg(), At(kT0 + c.End), {"eth0"},
                           {Interval("eth0", At(kT0 + c.Start), At(kT0 + c.End))});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, c.Counts);

  RawDb raw(path);
  Rows spans;
  for (auto [s, e] : c.Spans) spans.push_back({Ns(At(kT0 + s)), Ns(At(kT0 + e))});
  EXPECT_EQ(raw.Query("SELECT start_ns,end_ns FROM samples ORDER BY end_ns"), spans);
  // The buckets hold the bytes of the samples left, and nothing else.
  for (int level : {60, 1800, 21600}) {
    EXPECT_EQ(
        raw.Int("SELECT round(sum(rx_bytes)) FROM aggregates WHERE level=" + std::to_string(level)),
        1000 * static_cast<int64_t>(c.Spans.size()))
        << level;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Unconfirmed, UnconfirmedTest,
    testing::Values(
        UnconfirmedCase{
            "reached_after_a_restart", true, 1005, 1015, {1, 0, 0, 0, 2}, {{-10, 0}, {1005, 1015}}},
        UnconfirmedCase{"only_those_met_go",
                        true,
                        1012,
                        1018,
                        {1, 0, 0, 0, 1},
                        {{-10, 0}, {1000, 1010}, {1012, 1018}}},
        UnconfirmedCase{"before_them_nothing_goes",
                        true,
                        500,
                        510,
                        {1, 0, 0, 0, 0},
                        {{-10, 0}, {500, 510}, {1000, 1010}, {1010, 1020}}},
        UnconfirmedCase{"stored_by_this_run_they_stay",
                        false,
                        1005,
                        1015,
                        {0, 0, 0, 1, 0},
                        {{-10, 0}, {1000, 1010}, {1010, 1020}}}),
    [](const testing::TestParamInfo<UnconfirmedCase>& info) { return info.param.Label; });

}  // namespace
}  // namespace velandra::storage
