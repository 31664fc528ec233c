#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "collector/sysfs.h"
#include "fakes.h"
#include "service/service.h"
#include "support/log.h"

namespace velandra::service {
namespace {

using std::chrono::seconds;
using support::Attrs;
using testing::Db;
using testing::Harness;
using testing::Iface;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

class ServiceStep : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.Reader->Set({Iface("eth0", 2), Iface("lo", 1)});
    h_.Open();
    db_ = std::make_unique<Db>(h_.Cfg.DBPath());
  }

  // Ten seconds of traffic, then one step that must not fail.
  void Tick() {
    h_.Clock->Advance(seconds(10));
    h_.Reader->Traffic(1000, 500);
    auto step = h_.Svc->Step(h_.Ctx);
    ASSERT_TRUE(step) << step.error().Message();
  }

  int64_t Samples() { return db_->Int("SELECT count(*) FROM samples"); }

  Harness h_;
  std::unique_ptr<Db> db_;
};

TEST_F(ServiceStep, PresentIsEmptyBeforeTheFirstStep) { EXPECT_TRUE(h_.Svc->Present().empty()); }

TEST_F(ServiceStep, GoodStepsPublishNamesAndStoreIntervals) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  EXPECT_EQ(h_.Svc->Present(), (Names{"eth0", "lo"}));
  EXPECT_EQ(Samples(), 0) << "the first reading only sets references";
  Tick();
  EXPECT_EQ(Samples(), 2);
  EXPECT_EQ(db_->Int("SELECT rx_bytes FROM samples JOIN interfaces ON id = iface_id "
                     "WHERE name = 'eth0'"),
            1000);
  EXPECT_TRUE(h_.Sink->Find("fallo al guardar muestras").empty());
}

TEST_F(ServiceStep, AStepUnderwayWhenTheRunStopsStillStoresWhatItMeasured) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  h_.Clock->Advance(seconds(10));
  h_.Reader->Traffic(1000, 500);
  // The stop lands after the reading: the step's commit sees a done context.
  auto stopped = base::Context::WithCancel(h_.Ctx);
  stopped->Cancel();
  auto step = h_.Svc->Step(stopped);
  ASSERT_TRUE(step) << step.error().Message();
  EXPECT_EQ(Samples(), 2);
  EXPECT_TRUE(h_.Sink->Find("fallo al guardar muestras").empty());
}

// A counter that leaps by more than a sample holds loses that direction for
// the reason the log gives; the other direction of the interval is stored.
TEST_F(ServiceStep, ACounterLeapBeyondWhatASampleHoldsDropsOnlyThatDirection) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  h_.Clock->Advance(seconds(10));
  const uint64_t leap = uint64_t{1} << 63;
  h_.Reader->Set({Iface("eth0", 2, leap, 500), Iface("lo", 1, 1000, 500)});
  auto step = h_.Svc->Step(h_.Ctx);
  ASSERT_TRUE(step) << step.error().Message();

  EXPECT_EQ(db_->Query("SELECT name, rx_valid, rx_bytes, tx_valid, tx_bytes FROM samples "
                       "JOIN interfaces ON id = iface_id ORDER BY name"),
            (support::Rows{{"eth0", "0", "0", "1", "500"}, {"lo", "1", "1000", "1", "500"}}));
  auto leaps = h_.Sink->Find(
      "contador RX con un salto mayor de 9223372036854775807 bytes; dirección invalidada");
  ASSERT_EQ(leaps.size(), 1u);
  EXPECT_EQ(leaps[0].Level, base::Level::Warn);
  EXPECT_EQ(Attrs(leaps[0]),
            (Pairs{{"if", "eth0"}, {"antes", "0"}, {"ahora", "9223372036854775808"}}));
  EXPECT_TRUE(
      h_.Sink->Find("intervalos solapados con el historial (¿retroceso de reloj?)").empty());
}

// An excluded interface is never sampled: not present, not registered, no
// samples, and no warning about its reading either.
TEST(ServiceStepExclusion, ExcludedInterfacesLeaveNoTrace) {
  Harness h;
  auto skip = config::NamePatterns::Parse("-x", "veth*,br-*");
  ASSERT_TRUE(skip);
  h.Cfg.Exclude = *skip;
  collector::Counter partial = Iface("veth0c1d", 7);
  partial.RXOK = false;
  h.Reader->Set({Iface("lo", 1), Iface("docker0", 3), partial, Iface("br-0a1b2c3d4e5f", 8),
                 Iface("myveth0", 9)});
  h.Open();
  for (int i = 0; i < 3; ++i) {
    h.Clock->Advance(seconds(10));
    h.Reader->Traffic(1000, 500);
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
  }
  EXPECT_EQ(h.Svc->Present(), (Names{"lo", "docker0", "myveth0"}));
  Db db(h.Cfg.DBPath());
  EXPECT_EQ(db.Query("SELECT name FROM interfaces ORDER BY name"),
            (support::Rows{{"docker0"}, {"lo"}, {"myveth0"}}));
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples"), 6);
  EXPECT_TRUE(h.Sink->Find("lectura parcial de interfaz").empty());
}

TEST_F(ServiceStep, PartialReadingIsLoggedAndStillPresent) {
  collector::Counter eth0 = Iface("eth0", 2);
  eth0.RXOK = false;
  collector::Counter wlan = Iface("wlan0", 3);
  wlan.TXOK = false;
  h_.Reader->Set({eth0, Iface("lo", 1), wlan});
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));

  auto partial = h_.Sink->Find("lectura parcial de interfaz");
  ASSERT_EQ(partial.size(), 2u);
  EXPECT_EQ(partial[0].Level, base::Level::Warn);
  EXPECT_EQ(Attrs(partial[0]), (Pairs{{"if", "eth0"}, {"rx", "false"}, {"tx", "true"}}));
  EXPECT_EQ(Attrs(partial[1]), (Pairs{{"if", "wlan0"}, {"rx", "true"}, {"tx", "false"}}));
  EXPECT_EQ(h_.Svc->Present(), (Names{"eth0", "lo", "wlan0"}));
}

TEST_F(ServiceStep, FailedReadingKeepsPresentAndResetsReferences) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  Tick();
  ASSERT_EQ(Samples(), 2);

  h_.Reader->Fail(base::Error("leyendo /sys/class/net: permiso denegado"));
  h_.Clock->Advance(seconds(10));
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx)) << "a failed reading is no step error";
  auto failed = h_.Sink->Find("fallo de lectura de contadores; se invalidan las referencias");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Level, base::Level::Error);
  EXPECT_EQ(Attrs(failed[0]), (Pairs{{"err", "\"leyendo /sys/class/net: permiso denegado\""}}));
  EXPECT_EQ(h_.Svc->Present(), (Names{"eth0", "lo"}));
  EXPECT_EQ(Samples(), 2);

  // No interval may span the unknown step: the next reading only sets references.
  h_.Reader->Fail(std::nullopt);
  h_.Reader->Set({Iface("eth0", 2, 50'000, 50'000)});
  Tick();
  EXPECT_EQ(Samples(), 2);
  EXPECT_EQ(h_.Svc->Present(), (Names{"eth0"}));
  Tick();
  EXPECT_EQ(Samples(), 3);
}

TEST_F(ServiceStep, EmptyReadingEmptiesPresentAndStillCommits) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  h_.Reader->Set({});
  h_.Clock->Advance(seconds(10));
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  EXPECT_TRUE(h_.Svc->Present().empty());
  EXPECT_TRUE(h_.Sink->Find("fallo al guardar muestras").empty());
}

TEST_F(ServiceStep, SixthFailedCommitInARowEndsWithStoreUnavailable) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  db_->Break();
  for (int i = 1; i <= 5; ++i) Tick();
  h_.Clock->Advance(seconds(10));
  auto sixth = h_.Svc->Step(h_.Ctx);
  ASSERT_FALSE(sixth);

  auto failures = h_.Sink->Find("fallo al guardar muestras");
  ASSERT_EQ(failures.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(failures[i].Level, base::Level::Error);
    ASSERT_EQ(failures[i].Attrs.size(), 2u);
    EXPECT_EQ(failures[i].Attrs[0].Key, "err");
    EXPECT_EQ(Attrs(failures[i])[1],
              (std::pair<std::string, std::string>{"consecutivos", std::to_string(i + 1)}));
  }
  const auto& commitErr = std::get<base::Error>(failures[5].Attrs[0].Value);
  EXPECT_NE(commitErr.Message().find("escritura rota por la prueba"), std::string::npos)
      << commitErr.Message();
  EXPECT_EQ(sixth.error().Message(),
            "almacenamiento no disponible tras 6 intentos: " + commitErr.Message());
  EXPECT_TRUE(sixth.error().Is(commitErr));
  // The steps after the first failure kept reading: the names are current.
  EXPECT_EQ(h_.Svc->Present(), (Names{"eth0", "lo"}));
}

TEST_F(ServiceStep, RecoveryIsLoggedOnceAndCountingStartsAgain) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  Tick();
  ASSERT_EQ(Samples(), 2);
  db_->Break();
  for (int i = 0; i < 3; ++i) Tick();
  db_->Heal();
  Tick();
  EXPECT_EQ(Samples(), 2) << "a failed commit resets references, so this step only sets them";
  Tick();
  EXPECT_EQ(Samples(), 4);
  EXPECT_EQ(h_.Sink->Find("almacenamiento recuperado").size(), 1u);

  db_->Break();
  Tick();
  auto failures = h_.Sink->Find("fallo al guardar muestras");
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_EQ(Attrs(failures[3])[1].second, "1");

  // Recovery is announced after the failures, not before.
  auto messages = h_.Messages();
  auto recovered = std::find(messages.begin(), messages.end(), "almacenamiento recuperado");
  EXPECT_EQ(std::count(messages.begin(), recovered, "fallo al guardar muestras"), 3);
}

// A second run whose clock stands behind the first run's history, believed
// because the kernel says it is synchronized: what the store cuts or drops is
// reported once per step.
struct OverlapCase {
  const char* Name;
  int StartBack;  // seconds before the end of stored history that the second run starts
  const char* Clipped;
  const char* Discarded;
};

class ServiceOverlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(ServiceOverlap, ReportsClippedAndDiscardedIntervals) {
  const OverlapCase& c = GetParam();
  Harness h;
  h.Reader->Set({Iface("eth0", 2)});
  h.Open();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
    h.Clock->Advance(seconds(10));
    h.Reader->Traffic(100, 100);
  }
  h.Clock->Advance(seconds(-10));  // back at the end of the last stored sample
  h.Close();

  h.Clock->SetWall(h.Clock->Now().Wall - seconds(c.StartBack));
  h.Clock->SetSynchronized(true);
  h.Open();
  ASSERT_TRUE(h.Svc->Step(h.Ctx));
  h.Clock->Advance(seconds(10));
  h.Reader->Traffic(100, 100);
  ASSERT_TRUE(h.Svc->Step(h.Ctx));

  auto overlap = h.Sink->Find("intervalos solapados con el historial (¿retroceso de reloj?)");
  ASSERT_EQ(overlap.size(), 1u);
  EXPECT_EQ(overlap[0].Level, base::Level::Warn);
  EXPECT_EQ(Attrs(overlap[0]), (Pairs{{"recortados", c.Clipped}, {"descartados", c.Discarded}}));
}

INSTANTIATE_TEST_SUITE_P(Store, ServiceOverlap,
                         ::testing::Values(OverlapCase{"recortado", 5, "1", "0"},
                                           OverlapCase{"descartado", 15, "0", "1"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A second run whose wall clock comes up behind the first run's history, with
// the history there: every interval it measures is kept, placed after the
// history by the monotonic clock, and moved to its true time when the clock
// is put right; no interval overlaps another, none is cut or dropped.
struct BehindCase {
  const char* Name;
  base::Duration Behind;
  // How long the service was stopped: a time the history cannot know.
  base::Duration Stopped;
  bool PutRight;
};

class ServiceClockBehind : public ::testing::TestWithParam<BehindCase> {};

TEST_P(ServiceClockBehind, LosesNothingItMeasures) {
  using std::chrono::minutes;
  const BehindCase& c = GetParam();
  Harness h(minutes(10));
  h.Reader->Set({Iface("eth0", 2)});
  h.Open();
  // Six hours of history, ten minutes a step.
  for (int i = 0; i < 36; ++i) {
    h.Reader->Traffic(1000, 10);
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
    h.Clock->Advance(minutes(10));
  }
  h.Clock->Advance(-minutes(10));
  const base::Time stop = h.Clock->Now().Wall;
  h.Close();
  Db db(h.Cfg.DBPath());
  const int64_t before = db.Int("SELECT count(*) FROM samples");
  const int64_t historyBytes = db.Int("SELECT sum(rx_bytes) FROM samples");

  h.Clock->Advance(c.Stopped);
  const base::Time restarted = h.Clock->Now().Wall;
  h.Clock->SetWall(restarted - c.Behind);
  h.Open();
  // Ten steps behind, then five more: put right, or not.
  for (int i = 0; i < 15; ++i) {
    if (i == 10 && c.PutRight) h.Clock->SetWall(restarted + minutes(10 * i));
    h.Reader->Traffic(1000, 10);
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
    h.Clock->Advance(minutes(10));
  }
  h.Close();

  // The first reading sets references; one span across the correction is
  // refused as a jump.
  const int64_t measured = c.PutRight ? 13 : 14;
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples"), before + measured);
  EXPECT_EQ(db.Int("SELECT sum(rx_bytes) FROM samples"), historyBytes + 1000 * measured);
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples a JOIN samples b ON a.iface_id = b.iface_id "
                   "AND a.end_ns < b.end_ns AND b.start_ns < a.end_ns"),
            0);
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples WHERE end_ns > " +
                   std::to_string(base::UnixNanos(stop))),
            measured);
  // Where the second run's first sample begins: at its true time once the
  // clock is right; never put right, where the history's last step and the
  // monotonic clock put it, the stop unseen. The history's steps are whole
  // seconds: to the second.
  const base::Time first = c.PutRight ? restarted : stop;
  const int64_t placed = db.Int("SELECT min(start_ns) FROM samples WHERE end_ns > " +
                                std::to_string(base::UnixNanos(stop)));
  EXPECT_LE(std::abs(placed - base::UnixNanos(first)), 1'000'000'000) << placed;
  // The buckets hold every byte stored.
  for (int level : {60, 1800, 21600}) {
    EXPECT_EQ(db.Int("SELECT round(sum(rx_bytes)) FROM aggregates WHERE level = " +
                     std::to_string(level)),
              historyBytes + 1000 * measured)
        << level;
  }
  EXPECT_TRUE(h.Sink->Find("intervalos solapados con el historial (¿retroceso de reloj?)").empty());
  // The stop the history could not see is what the correction moves them by.
  const auto moved = h.Sink->Find("reloj de pared corregido: muestras llevadas a su hora real");
  if (c.PutRight && c.Stopped > base::Duration::zero()) {
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(Attrs(moved[0]), (Pairs{{"desplazamiento", "19m59s"},
                                      {"movidas", "9"},
                                      {"recortadas", "0"},
                                      {"descartadas", "0"}}));
  } else {
    EXPECT_TRUE(moved.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, ServiceClockBehind,
    ::testing::Values(BehindCase{"TwoHoursThenRight", std::chrono::hours(2), {}, true},
                      BehindCase{"ThirtyDaysThenRight", std::chrono::days(30), {}, true},
                      BehindCase{"SavedClockAfterAStopThenRight", std::chrono::minutes(30),
                                 std::chrono::minutes(20), true},
                      BehindCase{"TwoHoursNeverRight", std::chrono::hours(2), {}, false},
                      BehindCase{"SavedClockAfterAStopNeverRight", std::chrono::minutes(30),
                                 std::chrono::minutes(20), false}),
    [](const auto& info) { return std::string(info.param.Name); });

// One run of the service: opened, `steps` steps of traffic ten seconds apart, closed.
void runSteps(Harness& h, int steps) {
  h.Open();
  for (int i = 0; i < steps; ++i) {
    h.Reader->Traffic(1000, 10);
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
    h.Clock->Advance(seconds(10));
  }
  h.Close();
}

// Three runs: one with a right clock; one after a stop of twenty minutes the
// history could not see, unsynchronized, whose samples lie past the newest
// step it stamped; one whose clock comes up behind that step. The third keeps
// every interval it measures, after the second's, none on them.
TEST(ServiceClockBehindAfterAnUnconfirmedRun, FollowsOnFromItsSamples) {
  using std::chrono::minutes;
  Harness h;
  h.Reader->Set({Iface("eth0", 2)});
  runSteps(h, 10);
  h.Clock->Advance(minutes(20));
  runSteps(h, 10);
  Db db(h.Cfg.DBPath());
  const int64_t before = db.Int("SELECT count(*) FROM samples");
  const int64_t newestEnd = db.Int("SELECT max(end_ns) FROM samples");
  ASSERT_EQ(before, 18);
  h.Clock->SetWall(h.Clock->Now().Wall - minutes(30));
  runSteps(h, 10);

  EXPECT_EQ(db.Int("SELECT count(*) FROM samples"), before + 9);
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples WHERE start_ns >= " + std::to_string(newestEnd)),
            9);
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples a JOIN samples b ON a.iface_id = b.iface_id "
                   "AND a.end_ns < b.end_ns AND b.start_ns < a.end_ns"),
            0);
  EXPECT_TRUE(h.Sink->Find("intervalos solapados con el historial (¿retroceso de reloj?)").empty());
}

// A run that boots an hour ahead, unsynchronized and never put right, leaves
// its samples an hour past the history's newest step. The next run, its clock
// at their time, keeps every interval it measures: the ones they meet take
// their place, each counted in a record.
TEST(ServiceUnconfirmedRows, GiveWayWhenTheClockReachesThem) {
  using std::chrono::hours;
  Harness h;
  h.Reader->Set({Iface("eth0", 2)});
  runSteps(h, 3);
  const base::Time ahead = h.Clock->Now().Wall + hours(1);
  h.Clock->SetWall(ahead);
  runSteps(h, 10);
  Db db(h.Cfg.DBPath());
  ASSERT_EQ(db.Int("SELECT count(*) FROM samples"), 2 + 9);
  h.Clock->SetWall(ahead + seconds(30));
  runSteps(h, 10);

  EXPECT_EQ(db.Int("SELECT count(*) FROM samples WHERE start_ns >= " +
                   std::to_string(base::UnixNanos(ahead + seconds(30)))),
            9);
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples"), 2 + 3 + 9);
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples a JOIN samples b ON a.iface_id = b.iface_id "
                   "AND a.end_ns < b.end_ns AND b.start_ns < a.end_ns"),
            0);
  EXPECT_EQ(db.Int("SELECT round(sum(rx_bytes)) FROM aggregates WHERE level = 60"),
            db.Int("SELECT sum(rx_bytes) FROM samples"));
  EXPECT_TRUE(h.Sink->Find("intervalos solapados con el historial (¿retroceso de reloj?)").empty());
  int64_t replaced = 0;
  for (const auto& r : h.Sink->Find(
           "muestras guardadas por delante de la hora confirmada sustituidas por las medidas "
           "ahora")) {
    replaced += std::stoll(Attrs(r).at(0).second);
  }
  EXPECT_EQ(replaced, 6);
}

// A synchronized clock set back a minute: the intervals measured until it is
// past the stored history again are dropped, each counted in some overlap
// record, whether the run of overlaps ends or the service stops first.
class ServiceOverlapCounts : public ::testing::TestWithParam<bool> {};

TEST_P(ServiceOverlapCounts, EveryDroppedIntervalIsInSomeRecord) {
  const bool stopsFirst = GetParam();
  Harness h;
  h.Reader->Set({Iface("eth0", 2)});
  h.Clock->SetSynchronized(true);
  h.Open();
  int measured = 0;
  auto step = [&] {
    h.Reader->Traffic(100, 100);
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
    h.Clock->Advance(seconds(10));
  };
  for (int i = 0; i < 10; ++i) step();
  measured += 9;
  h.Clock->SetWall(h.Clock->Now().Wall - seconds(60));
  // The first step back is refused by the sampler as a jump; of the next
  // five, each ends within the stored history.
  const int steps = stopsFirst ? 4 : 9;
  for (int i = 0; i < steps; ++i) step();
  measured += steps - 1;
  h.Close();

  Db db(h.Cfg.DBPath());
  const int64_t dropped = measured - db.Int("SELECT count(*) FROM samples");
  ASSERT_GT(dropped, 1);
  int64_t counted = 0;
  for (const auto& r :
       h.Sink->Find("intervalos solapados con el historial (¿retroceso de reloj?)")) {
    const auto attrs = Attrs(r);
    ASSERT_EQ(attrs.size(), 2u);
    EXPECT_EQ(attrs[0].second, "0");
    counted += std::stoll(attrs[1].second);
  }
  EXPECT_EQ(counted, dropped);
}

INSTANTIATE_TEST_SUITE_P(Ends, ServiceOverlapCounts, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "AtTheStop" : "WithTheRun");
});

// After a stop the history could not see, on a host whose clock the kernel
// does not call synchronized, last_seen is stamped by the trusted instant,
// which lags the wall by the stop: an interface gone a step ago is absent for
// a step, counted from that same instant, and still drawn.
TEST(ServiceAbsence, CountedByTheInstantLastSeenIsStampedWith) {
  Harness h;
  h.Cfg.AbsentFor = std::chrono::minutes(5);
  h.Reader->Set({Iface("eth0", 2), Iface("eth1", 3)});
  h.Open();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
    h.Clock->Advance(seconds(10));
  }
  h.Close();
  h.Clock->Advance(std::chrono::minutes(20));
  h.Open();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
    h.Clock->Advance(seconds(10));
  }
  h.Reader->Set({Iface("eth0", 2)});
  ASSERT_TRUE(h.Svc->Step(h.Ctx));
  h.Clock->Advance(seconds(10));

  RenderResult r = h.Svc->RenderAll(h.Ctx);
  EXPECT_FALSE(r.Err) << r.Err->Message();
  EXPECT_EQ(r.Files, 6);
  EXPECT_TRUE(support::Exists(h.Cfg.OutputDir + "/eth1-dia.png"));
}

TEST(ServiceSampling, NoOverlapNoWarning) {
  Harness h;
  h.Reader->Set({Iface("eth0", 2)});
  h.Open();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
    h.Clock->Advance(seconds(10));
  }
  EXPECT_TRUE(h.Sink->Find("intervalos solapados con el historial (¿retroceso de reloj?)").empty());
}

// A statistics file holding a number past 64 bits is a failed read of that
// direction, and the sample keeps the largest 64-bit value as its counter.
TEST(ServiceSampling, SysfsCounterPastSixtyFourBitsIsStoredAsTheLargestValue) {
  Harness h;
  support::TempDir sys;
  std::filesystem::create_directories(sys.File("eth0/statistics"));
  support::WriteFile(sys.File("eth0/ifindex"), "2\n");
  support::WriteFile(sys.File("eth0/statistics/tx_bytes"), "18446744073709551616\n");
  Deps deps = h.Deps();
  deps.Reader = std::make_shared<collector::SysfsReader>(sys.Path());
  auto svc = Service::Open(h.Ctx, h.Cfg, deps);
  ASSERT_TRUE(svc) << svc.error().Message();
  for (const char* rx : {"1000\n", "1500\n"}) {
    support::WriteFile(sys.File("eth0/statistics/rx_bytes"), rx);
    ASSERT_TRUE((*svc)->Step(h.Ctx));
    h.Clock->Advance(seconds(10));
  }
  ASSERT_TRUE((*svc)->Close());
  Db db(h.Cfg.DBPath());
  ASSERT_EQ(db.Int("SELECT count(*) FROM samples"), 1);
  EXPECT_EQ(db.Int("SELECT tx_valid FROM samples"), 0);
  EXPECT_EQ(db.Int("SELECT hex(tx_counter) = 'FFFFFFFFFFFFFFFF' FROM samples"), 1);
  EXPECT_EQ(db.Int("SELECT hex(rx_counter) = '00000000000005DC' FROM samples"), 1);
  EXPECT_EQ(db.Int("SELECT rx_bytes FROM samples"), 500);
}

}  // namespace
}  // namespace velandra::service
