// The real-time clock jumping back and forth under the running service,
// through libfaketime preloaded into the binary: its wall clock follows an
// offset written to a file, its monotonic clock stays real.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/timex.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "fault_support.h"
#include "support/files.h"
#include "support/netns.h"
#include "support/process.h"

namespace velandra::e2e {
namespace {

using std::chrono::seconds;
using support::Count;
using support::Exists;
using support::Process;

// The variant for programs with threads, as the service is.
constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
constexpr const char* kJump =
    "level=WARN msg=\"salto del reloj de pared o suspensión detectado; tramo invalidado\"";
constexpr const char* kOverlap =
    "level=WARN msg=\"intervalos solapados con el historial (¿retroceso de reloj?)\"";
constexpr const char* kDropped = "level=INFO msg=\"interfaz sin historial restante eliminada\" if=";
constexpr const char* kTooLong = "msg=\"intervalo excede 3 veces el período; tramo invalidado\"";

// The offset of the service's wall clock from the real one, read again by
// libfaketime at every call.
class FakeOffset {
 public:
  explicit FakeOffset(std::string path) : path_(std::move(path)) { Set(0); }

  // Replaced by rename, so that it is never read half-written.
  void Set(int64_t offset) {
    std::string temp = path_ + ".nuevo";
    std::ofstream(temp) << (offset < 0 ? "" : "+") << offset << "\n";
    ASSERT_EQ(std::rename(temp.c_str(), path_.c_str()), 0);
  }

  std::vector<std::string> Env() const {
    return {std::string("LD_PRELOAD=") + kFaketime, "FAKETIME_TIMESTAMP_FILE=" + path_,
            "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
            // The sanitizer's runtime wants to come first; libfaketime must.
            "ASAN_OPTIONS=verify_asan_link_order=0"};
  }

 private:
  std::string path_;
};

int64_t realNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An interface of the past: registered, with a single sample five days old
// and no buckets, so the next retention pass drops it and its images.
void plantGhost(const Dirs& d, const std::string& name) {
  int64_t end = realNowNs() - int64_t{5} * 24 * 3600 * 1'000'000'000;
  std::string secs = std::to_string(end / 1'000'000'000);
  Sql(d.Db, "INSERT INTO interfaces(name, file_base, first_seen, last_seen) VALUES('" + name +
                "', '" + name + "', " + secs + ", " + secs +
                ");"
                "INSERT INTO samples(iface_id, end_ns, start_ns, boot_id, ifindex, rx_valid,"
                " tx_valid, rx_bytes, tx_bytes, rx_bps, tx_bps) SELECT id, " +
                std::to_string(end) + ", " + std::to_string(end - 1'000'000'000) +
                ", 'x', 999, 1, 1, 10, 10, 80.0, 80.0 FROM interfaces WHERE name = '" + name +
                "';");
  std::ofstream(d.Out + "/" + name + "-dia.png") << "antigua";
}

// Steps the service has stored since `from` samples were counted: waits for
// them rather than for time, so a loaded host only makes the wait longer.
bool awaitSamples(Process& svc, const std::string& db, int64_t from, int64_t more) {
  return svc.Await([&] { return SampleCount(db) >= from + more; },
                   std::chrono::seconds(30 + 4 * more));
}

// The samples stored of loopback, there whatever else the host has; -1 while
// they cannot be read.
int64_t loSamples(const std::string& db) {
  std::optional<std::string> n =
      TrySql(db,
             "SELECT count(*) FROM samples JOIN interfaces ON interfaces.id = iface_id"
             " WHERE name = 'lo';");
  return n && !n->empty() ? std::stoll(*n) : -1;
}

// `text` matched literally inside a regular expression.
std::string literal(const std::string& text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, kSpecial, R"(\$&)");
}

// Must remain true when the real-time clock is set back two hours and then
// forward three: the span across each jump is refused with its WARN (the
// wall span shown as pared), intervals measured behind are stored after the
// samples before them, overlapping nothing, the retention pass runs at the first step
// after each jump rather than 30 minutes later (an interface planted with
// only aged history is dropped, its images removed), no two samples of one
// interface overlap, and storing resumes once the clock is past the history.
TEST(FaultClock, JumpsBackAndForthAreRefusedAndRunRetentionAtOnce) {
  if (!Exists(kFaketime)) GTEST_SKIP() << "falta libfaketime: " << kFaketime;
  Dirs d;
  FakeOffset offset(d.File("desfase"));
  Process svc({.Args = FastArgs(d), .Env = offset.Env(), .ErrFile = d.File("stderr.log")});
  ASSERT_TRUE(svc.Started());
  ASSERT_TRUE(svc.Await([&] { return SampleCount(d.Db) >= 8; }, 60s)) << svc.Err();

  // Without a jump, the next pass is half an hour away.
  plantGhost(d, "fantasma0");
  int64_t planted = SampleCount(d.Db);
  ASSERT_TRUE(svc.Await([&] { return SampleCount(d.Db) >= planted + 8; }, 30s)) << svc.Err();
  EXPECT_EQ(svc.Err().find(kDropped), std::string::npos) << svc.Err();

  offset.Set(-7200);
  if (!svc.WaitForErr(kJump, 30s)) {
    if (svc.Running()) GTEST_SKIP() << "libfaketime no cambia el reloj del binario";
    FAIL() << svc.Err();
  }
  ASSERT_TRUE(svc.WaitForErr(std::string(kDropped) + "fantasma0")) << svc.Err();
  // A few steps behind.
  ASSERT_TRUE(awaitSamples(svc, d.Db, SampleCount(d.Db), 3)) << svc.Err();
  EXPECT_FALSE(Exists(d.Out + "/fantasma0-dia.png"));
  std::string log = svc.Err();
  EXPECT_LT(log.find(kJump), log.find(kDropped)) << log;

  // Still behind the history: steps go on, but no further pass is due.
  plantGhost(d, "fantasma1");
  ASSERT_TRUE(awaitSamples(svc, d.Db, SampleCount(d.Db), 3)) << svc.Err();
  ASSERT_TRUE(svc.Running()) << svc.Err();
  EXPECT_EQ(svc.Err().find(std::string(kDropped) + "fantasma1"), std::string::npos) << svc.Err();

  size_t jumps = Count(svc.Err(), kJump);
  int64_t stored = SampleCount(d.Db);
  offset.Set(3600);
  ASSERT_TRUE(svc.WaitForErr(kJump, 30s, jumps + 1)) << svc.Err();
  ASSERT_TRUE(svc.WaitForErr(std::string(kDropped) + "fantasma1")) << svc.Err();
  ASSERT_TRUE(svc.Await([&] { return SampleCount(d.Db) > stored; }, 30s)) << svc.Err();
  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.ExitStatus(), 0) << svc.Err();

  log = svc.Err();
  EXPECT_TRUE(std::regex_search(log, std::regex(literal(kJump) + " if=\\S+ pared=-1h59m"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(literal(kJump) + " if=\\S+ pared=3h0m"))) << log;
  EXPECT_FALSE(Exists(d.Out + "/fantasma1-dia.png"));
  EXPECT_EQ(QuickCheck(d.Db), "ok");
  EXPECT_EQ(OverlappingSamples(d.Db), 0);
}

// An interface of the past whose history a correct clock keeps: a sample a
// day old and a six-hour bucket 300 days old. A clock 400 days ahead would
// age out both and drop it with its image.
void plantKept(const Dirs& d, const std::string& name) {
  const int64_t now = realNowNs();
  const int64_t end = now - int64_t{24} * 3600 * 1'000'000'000;
  const int64_t bucket = (now / 1'000'000'000 - int64_t{300} * 86400) / 21600 * 21600;
  const std::string secs = std::to_string(end / 1'000'000'000);
  Sql(d.Db, "INSERT INTO interfaces(name, file_base, first_seen, last_seen) VALUES('" + name +
                "', '" + name + "', " + std::to_string(bucket) + ", " + secs +
                ");"
                "INSERT INTO samples(iface_id, end_ns, start_ns, boot_id, ifindex, rx_valid,"
                " tx_valid, rx_bytes, tx_bytes, rx_bps, tx_bps) SELECT id, " +
                std::to_string(end) + ", " + std::to_string(end - 1'000'000'000) +
                ", 'x', 998, 1, 1, 10, 10, 80.0, 80.0 FROM interfaces WHERE name = '" + name +
                "';"
                "INSERT INTO aggregates(iface_id, level, bucket, rx_bytes, tx_bytes, rx_secs,"
                " tx_secs, rx_max, tx_max) SELECT id, 21600, " +
                std::to_string(bucket) +
                ", 1000, 1000, 100, 100, 80, 80 FROM interfaces WHERE name = '" + name + "';");
  std::ofstream(d.Out + "/" + name + "-anual.png") << "antigua";
}

int64_t rowsOf(const Dirs& d, const std::string& table, const std::string& name) {
  return std::stoll(Sql(d.Db, "SELECT count(*) FROM " + table +
                                  " JOIN interfaces ON interfaces.id = iface_id WHERE name = '" +
                                  name + "';"));
}

// The real-time clock set 400 days ahead for a few seconds, the monotonic
// clock untouched: the retention passes during and after the step still run
// (an interface with only aged history goes), but what a correct clock keeps
// stays: the service's own samples, and an interface whose sample is a day
// old and whose six-hour bucket is 300 days old, with its image.
TEST(FaultClock, ShortForwardStepDeletesNothingThatACorrectClockKeeps) {
  if (!Exists(kFaketime)) GTEST_SKIP() << "falta libfaketime: " << kFaketime;
  Dirs d;
  FakeOffset offset(d.File("desfase"));
  Process svc({.Args = FastArgs(d), .Env = offset.Env(), .ErrFile = d.File("stderr.log")});
  ASSERT_TRUE(svc.Started());
  ASSERT_TRUE(svc.Await([&] { return SampleCount(d.Db) >= 6; }, 60s)) << svc.Err();

  plantKept(d, "guardada");
  plantGhost(d, "fantasma0");
  const int64_t stored = SampleCount(d.Db);
  offset.Set(400L * 86400);
  if (!svc.WaitForErr(kJump, 30s)) {
    if (svc.Running()) GTEST_SKIP() << "libfaketime no cambia el reloj del binario";
    FAIL() << svc.Err();
  }
  ASSERT_TRUE(svc.WaitForErr(std::string(kDropped) + "fantasma0")) << svc.Err();
  // A few more steps under the false clock before it is put right.
  size_t jumps = Count(svc.Err(), kJump);
  ASSERT_TRUE(svc.Await([&] { return SampleCount(d.Db) >= stored + 3; }, 30s)) << svc.Err();
  plantGhost(d, "fantasma1");
  offset.Set(0);
  ASSERT_TRUE(svc.WaitForErr(kJump, 30s, jumps + 1)) << svc.Err();
  ASSERT_TRUE(svc.WaitForErr(std::string(kDropped) + "fantasma1")) << svc.Err();
  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.ExitStatus(), 0) << svc.Err();

  const std::string log = svc.Err();
  EXPECT_EQ(log.find(std::string(kDropped) + "guardada"), std::string::npos) << log;
  EXPECT_EQ(rowsOf(d, "samples", "guardada"), 1);
  EXPECT_EQ(rowsOf(d, "aggregates", "guardada"), 1);
  EXPECT_TRUE(Exists(d.Out + "/guardada-anual.png"));
  EXPECT_GE(SampleCount(d.Db), stored);
  EXPECT_EQ(QuickCheck(d.Db), "ok");
}

// A run that comes up an hour ahead of its history and is never put right
// leaves its samples an hour ahead. A later run whose clock stands at their
// time records through them: what it measures takes their place, none of it
// is dropped as an overlap, and it says how many it replaced.
TEST(FaultClock, RowsLeftAheadGiveWayWhenTheClockReachesThem) {
  if (!Exists(kFaketime)) GTEST_SKIP() << "falta libfaketime: " << kFaketime;
  Dirs d;
  FakeOffset offset(d.File("desfase"));
  auto run = [&](int64_t at, int64_t samples, const std::string& errFile) {
    offset.Set(at);
    Process svc({.Args = FastArgs(d), .Env = offset.Env(), .ErrFile = d.File(errFile)});
    EXPECT_TRUE(svc.Started());
    const int64_t from = std::max<int64_t>(loSamples(d.Db), 0);
    EXPECT_TRUE(svc.Await([&] { return loSamples(d.Db) >= from + samples; },
                          std::chrono::seconds(30 + 4 * samples)))
        << svc.Err();
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.ExitStatus(), 0) << svc.Err();
    return svc.Err();
  };
  (void)run(0, 3, "antes.log");
  (void)run(3600, 15, "adelantado.log");
  if (std::stoll(Sql(d.Db, "SELECT max(end_ns) FROM samples;")) < realNowNs() + 1'800'000'000'000) {
    GTEST_SKIP() << "libfaketime no cambia el reloj del binario";
  }
  // A few seconds into them.
  const int64_t first =
      std::stoll(Sql(d.Db, "SELECT min(end_ns) FROM samples WHERE end_ns > " +
                               std::to_string(realNowNs() + 1'800'000'000'000) + ";"));
  const std::string log =
      run(first / 1'000'000'000 + 3 - realNowNs() / 1'000'000'000, 20, "alcanzado.log");

  EXPECT_EQ(log.find(kOverlap), std::string::npos) << log;
  EXPECT_NE(log.find("msg=\"muestras guardadas por delante de la hora confirmada sustituidas por "
                     "las medidas ahora\" sustituidas="),
            std::string::npos)
      << log;
  EXPECT_EQ(OverlappingSamples(d.Db), 0);
  EXPECT_EQ(QuickCheck(d.Db), "ok");
}

}  // namespace
}  // namespace velandra::e2e

namespace velandra::e2e {
namespace {

#if defined(VELANDRA_HISTORY_BINARY)

constexpr int64_t kDay = 86400;
constexpr int64_t kNanos = 1'000'000'000;

// One setting of the service's wall clock, as an offset from the real one
// (from the history's newest step when `FromHistory`), held for about `For`
// at a step a second: until the service has stored that many steps of
// loopback.
struct Phase {
  int64_t Offset;
  seconds For;
  bool FromHistory = false;
};

struct ClockRow {
  const char* Name;
  // The first phase is the clock the service starts with; the last is always
  // the correct clock.
  std::vector<Phase> Phases;
};

int64_t realSeconds() { return realNowNs() / kNanos; }

// Whether the kernel reports this host's clock synchronized. libfaketime
// moves only what the service reads of the clock, not what the kernel says
// of it; a service that trusts a synchronized kernel then takes the false
// clock for a true one.
bool hostClockSynchronized() {
  struct timex tx {};
  const int state = ::adjtimex(&tx);
  return state >= 0 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
}

// What a correct clock keeps of each table: the rows of `table` in `before`
// that have not aged out at Unix second `at`, and that are gone from `after`
// or changed there.
int64_t lostRows(const std::string& after, const std::string& before, int64_t at) {
  support::Db db(after, /*create=*/false, kBusyMs);
  db.Exec("ATTACH DATABASE '" + before + "' AS b;");
  int64_t lost =
      db.Int("SELECT count(*) FROM b.samples o WHERE o.end_ns >= " +
             std::to_string((at - 2 * kDay) * kNanos) +
             " AND NOT EXISTS (SELECT 1 FROM main.samples n WHERE n.iface_id = o.iface_id"
             " AND n.end_ns = o.end_ns AND n.start_ns = o.start_ns AND n.rx_bytes = o.rx_bytes"
             " AND n.tx_bytes = o.tx_bytes)");
  for (auto [level, keep] : {std::pair{60, 2}, {1800, 32}, {21600, 367}}) {
    lost += db.Int("SELECT count(*) FROM b.aggregates o WHERE o.level = " + std::to_string(level) +
                   " AND o.bucket + o.level >= " + std::to_string(at - keep * kDay) +
                   " AND NOT EXISTS (SELECT 1 FROM main.aggregates n WHERE"
                   " n.iface_id = o.iface_id AND n.level = o.level AND n.bucket = o.bucket"
                   " AND n.rx_bytes = o.rx_bytes AND n.tx_bytes = o.tx_bytes"
                   " AND n.rx_max = o.rx_max AND n.tx_max = o.tx_max)");
  }
  lost += db.Int(
      "SELECT count(*) FROM b.interfaces o WHERE NOT EXISTS (SELECT 1 FROM main.interfaces n"
      " WHERE n.id = o.id AND n.name = o.name)");
  return lost;
}

// The rows of `before` that a correct clock deletes at Unix second `at`
// (less a margin for the time a row takes) and that are still in `after`.
int64_t agedRowsLeft(const std::string& after, const std::string& before, int64_t at) {
  support::Db db(after, /*create=*/false, kBusyMs);
  db.Exec("ATTACH DATABASE '" + before + "' AS b;");
  const int64_t margin = 300;
  int64_t left = db.Int(
      "SELECT count(*) FROM b.samples o JOIN main.samples n USING (iface_id, end_ns)"
      " WHERE o.end_ns < " +
      std::to_string((at - margin - 2 * kDay) * kNanos));
  for (auto [level, keep] : {std::pair{60, 2}, {1800, 32}, {21600, 367}}) {
    left += db.Int(
        "SELECT count(*) FROM b.aggregates o JOIN main.aggregates n USING (iface_id, level, "
        "bucket) WHERE o.level = " +
        std::to_string(level) + " AND o.bucket + o.level < " +
        std::to_string(at - margin - keep * kDay));
  }
  return left;
}

// Rows of one aged interface "viejo" beside the year that the tool writes:
// for each table, one that a correct clock deletes at start (ten minutes past
// its retention) and one it keeps through the run (ten minutes short of it).
void plantEdges(const std::string& db, int64_t now) {
  std::string sql =
      "INSERT INTO interfaces(name, file_base, first_seen, last_seen) VALUES('viejo', 'viejo', " +
      std::to_string(now - 367 * kDay) + ", " + std::to_string(now - 2 * kDay) + ");";
  for (int64_t end : {now - 2 * kDay - 600, now - 2 * kDay + 600}) {
    sql +=
        "INSERT INTO samples(iface_id, end_ns, start_ns, boot_id, ifindex, rx_valid, tx_valid,"
        " rx_bytes, tx_bytes, rx_bps, tx_bps) SELECT id, " +
        std::to_string(end * kNanos) + ", " + std::to_string((end - 1) * kNanos) +
        ", 'x', 99, 1, 1, 10, 10, 80.0, 80.0 FROM interfaces WHERE name = 'viejo';";
  }
  for (auto [level, keep] : {std::pair{60, 2}, {1800, 32}, {21600, 367}}) {
    const int64_t cut = now - keep * kDay;
    // The last bucket ending ten minutes before the cut, and the first ending ten minutes after.
    const int64_t aged = (cut - 600 - level) / level * level;
    const int64_t kept = (cut + 600 + level - 1) / level * level;
    for (int64_t bucket : {aged, kept}) {
      sql +=
          "INSERT INTO aggregates(iface_id, level, bucket, rx_bytes, tx_bytes, rx_secs,"
          " tx_secs, rx_max, tx_max) SELECT id, " +
          std::to_string(level) + ", " + std::to_string(bucket) +
          ", 1000, 1000, 10, 10, 800, 800 FROM interfaces WHERE name = 'viejo';";
    }
  }
  Sql(db, sql);
}

class ClockTable : public testing::TestWithParam<ClockRow> {};

// A year of history, then the service under a wrong wall clock that comes
// and goes; the monotonic clock stays the kernel's. Whatever the clock did,
// every row a correct clock keeps at the end is there unchanged (samples,
// each level's buckets, interfaces, their images); once the clock is right
// recording goes on within a period, without a gap; nothing stays stamped
// outside the time the run really lasted; and overlaps are not reported at
// every step. Under the correct clock the edge rows age out at start. Where
// the service has a namespace of its own, sim0 is there too, with its year of
// history at whatever time the wrong clock shows: it keeps every interval
// it measures, as many as loopback, which has no history.
TEST_P(ClockTable, WrongWallClockKeepsHistoryAndRecording) {
  const ClockRow& row = GetParam();
  if (!Exists(kFaketime)) GTEST_SKIP() << "falta libfaketime: " << kFaketime;
  if (row.Phases.size() > 1 && hostClockSynchronized()) {
    GTEST_SKIP() << "el reloj del sistema está sincronizado: el servicio confía en él, y "
                    "libfaketime no puede hacer que el núcleo diga lo contrario";
  }
  Dirs d;
  support::Outcome made = support::Run(
      {.Args = {"-state", d.State, "-n", "2", "-days", "367"}, .Program = VELANDRA_HISTORY_BINARY},
      120s);
  ASSERT_EQ(made.Status, 0) << made.Err;
  plantEdges(d.Db, realSeconds());
  const std::string before = d.File("antes.sqlite3");
  std::filesystem::copy_file(d.Db, before);

  // A namespace of its own when we may, so that only its loopback is recorded.
  std::optional<support::NamedNetns> ns;
  if (support::NetnsUnavailable().empty()) {
    ns.emplace("vlnd-clk" + support::UniqueTag());
    ASSERT_TRUE(ns->Ok());
    // Left down: no traffic of its own to change the buckets it has.
    ASSERT_TRUE(ns->Ip("link add sim0 type veth peer name par0"));
  }
  const int64_t newest = std::stoll(Sql(d.Db, "SELECT max(last_seen) FROM interfaces;"));
  auto offsetOf = [&](const Phase& phase) {
    return phase.FromHistory ? newest + phase.Offset - realSeconds() : phase.Offset;
  };
  FakeOffset offset(d.File("desfase"));
  offset.Set(offsetOf(row.Phases.front()));
  const int64_t started = realSeconds();
  Process svc({.Args = FastArgs(d),
               .Prefix = ns ? ns->Exec() : std::vector<std::string>{},
               .Env = offset.Env(),
               .ErrFile = d.File("stderr.log")});
  ASSERT_TRUE(svc.Started());
  // The phases count from the start record: a loaded host may take a while
  // to open a year of history.
  ASSERT_TRUE(svc.WaitForErr("msg=\"velandra iniciado\"", 120s)) << svc.Err();
  int64_t corrected = started;
  auto loCount = [&] { return loSamples(d.Db); };
  for (const Phase& phase : row.Phases) {
    offset.Set(offsetOf(phase));
    corrected = realSeconds();
    const int64_t from = loCount();
    const int64_t steps = phase.For.count();
    ASSERT_TRUE(svc.Await([&] { return loCount() >= from + steps; }, 30s + 4 * phase.For))
        << svc.Err();
  }
  const int64_t stopped = realSeconds();
  svc.Signal(SIGTERM);
  ASSERT_EQ(svc.ExitStatus(), 0) << svc.Err();
  const std::string log = svc.Err();

  EXPECT_EQ(lostRows(d.Db, before, stopped), 0) << log;
  EXPECT_EQ(log.find(kDropped), std::string::npos) << log;
  for (const char* name : {"sim0", "sim1"}) {
    for (const char* suffix : {"dia", "mes", "anual"}) {
      EXPECT_TRUE(Exists(d.Out + "/" + name + "-" + suffix + ".png")) << name << suffix;
    }
  }
  if (row.Phases.size() == 1) {
    EXPECT_EQ(agedRowsLeft(d.Db, before, started), 0);
  }

  // Recording: loopback's samples chain from a few periods after the last
  // correction to the end. The only gaps allowed are spans the sampler
  // refused as too long, which a host too busy to keep the period makes.
  support::Db db(d.Db, /*create=*/false, kBusyMs);
  if (ns) {
    db.Exec("ATTACH DATABASE '" + before + "' AS b;");
    const std::string sim0 =
        "SELECT count(*) FROM main.samples JOIN main.interfaces i ON i.id = iface_id"
        " WHERE i.name = 'sim0' AND end_ns > (SELECT max(o.end_ns) FROM b.samples o JOIN"
        " b.interfaces bi ON bi.id = o.iface_id WHERE bi.name = 'sim0')";
    EXPECT_EQ(db.Int(sim0), loSamples(d.Db)) << log;
    db.Exec("DETACH DATABASE b;");
  }
  const std::string lo =
      "FROM samples JOIN interfaces ON interfaces.id = iface_id WHERE name = 'lo'";
  const int64_t from = (corrected + 10) * kNanos;
  EXPECT_LE(db.Int("SELECT count(*) FROM (SELECT start_ns, lag(end_ns) OVER (ORDER BY end_ns)"
                   " AS prev " +
                   lo + " AND end_ns > " + std::to_string(from) +
                   ") WHERE prev IS NOT NULL AND start_ns != prev"),
            static_cast<int64_t>(Count(log, kTooLong)))
      << log;
  EXPECT_GT(db.Int("SELECT count(*) " + lo + " AND start_ns <= " + std::to_string(from)), 0) << log;
  EXPECT_GE(db.Int("SELECT max(end_ns) " + lo), (stopped - 10) * kNanos) << log;

  // Nothing measured by this run lies outside the time it lasted.
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples WHERE end_ns > " +
                   std::to_string((stopped + 2) * kNanos)),
            0);
  EXPECT_EQ(db.Int("SELECT count(*) FROM aggregates WHERE bucket > " + std::to_string(stopped)), 0);
  EXPECT_EQ(
      db.Int("SELECT count(*) " + lo + " AND start_ns < " + std::to_string((started - 2) * kNanos)),
      0);
  EXPECT_EQ(db.Int("SELECT count(*) FROM aggregates JOIN interfaces ON interfaces.id = iface_id"
                   " WHERE name = 'lo' AND bucket + level < " +
                   std::to_string(started)),
            0);
  EXPECT_LE(Count(log, kOverlap), 3u) << log;
  EXPECT_EQ(OverlappingSamples(d.Db), 0);
  EXPECT_EQ(QuickCheck(d.Db), "ok");
}

// Periods of a second; "a year back by mistake for an hour" has the hour cut
// to half a minute, the same shape at a sampling period of one second, and
// so has the board that keeps its clock in a file: it comes up at the time it
// saved, half an hour before it stopped, and the network puts it right five
// minutes later.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClockTable,
    testing::Values(ClockRow{"BootFourHundredDaysAhead", {{400 * kDay, 60s}, {0, 15s}}},
                    ClockRow{"BootNineHoursAhead", {{9 * 3600, 60s}, {0, 15s}}},
                    ClockRow{"BootAtTheEpoch", {{-realSeconds(), 60s}, {0, 15s}}},
                    ClockRow{"BootAYearBehind", {{-365 * kDay, 60s}, {0, 15s}}},
                    ClockRow{"FourHundredDaysAheadForSixSeconds",
                             {{0, 10s}, {400 * kDay, 6s}, {0, 15s}}},
                    ClockRow{"AYearBackForHalfAMinute", {{0, 10s}, {-365 * kDay, 30s}, {0, 15s}}},
                    ClockRow{"BootAnHourBehind", {{-3600, 60s}, {0, 15s}}},
                    ClockRow{"BootTwoHoursBehind", {{-7200, 60s}, {0, 15s}}},
                    ClockRow{"BootThirtyDaysBehind", {{-30 * kDay, 60s}, {0, 15s}}},
                    ClockRow{"BootAtTheSavedClock", {{-1800, 30s, true}, {0, 15s}}},
                    ClockRow{"CorrectClock", {{0, 25s}}}),
    [](const auto& info) { return std::string(info.param.Name); });

#endif

}  // namespace
}  // namespace velandra::e2e
