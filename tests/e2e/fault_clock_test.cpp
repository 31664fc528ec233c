// The real-time clock jumping back and forth under the running service,
// through libfaketime preloaded into the binary: its wall clock follows an
// offset written to a file, its monotonic clock stays real.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "fault_support.h"
#include "support/files.h"
#include "support/process.h"

namespace velandra::e2e {
namespace {

using support::Count;
using support::Exists;
using support::Process;

constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr const char* kJump =
    "level=WARN msg=\"salto del reloj de pared o suspensión detectado; tramo invalidado\"";
constexpr const char* kOverlap =
    "level=WARN msg=\"intervalos solapados con el historial (¿retroceso de reloj?)\"";
constexpr const char* kDropped = "level=INFO msg=\"interfaz sin historial restante eliminada\" if=";

// The offset of the service's wall clock from the real one, read again by
// libfaketime at every call.
class FakeOffset {
 public:
  explicit FakeOffset(std::string path) : path_(std::move(path)) { Set(0); }

  // Replaced by rename, so that it is never read half-written.
  void Set(long seconds) {
    std::string temp = path_ + ".nuevo";
    std::ofstream(temp) << (seconds < 0 ? "" : "+") << seconds << "\n";
    ASSERT_EQ(std::rename(temp.c_str(), path_.c_str()), 0);
  }

  std::vector<std::string> Env() const {
    return {std::string("LD_PRELOAD=") + kFaketime, "FAKETIME_TIMESTAMP_FILE=" + path_,
            "FAKETIME_NO_CACHE=1", "DONT_FAKE_MONOTONIC=1",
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

// `text` matched literally inside a regular expression.
std::string literal(const std::string& text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, kSpecial, R"(\$&)");
}

// Must remain true when the real-time clock is set back two hours and then
// forward three: the span across each jump is refused with its WARN (the
// wall span shown as pared), intervals that now fall inside stored history
// are dropped with their WARN, the retention pass runs at the first step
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
  ASSERT_TRUE(svc.WaitForErr(kOverlap, 30s, 2)) << svc.Err();
  EXPECT_FALSE(Exists(d.Out + "/fantasma0-dia.png"));
  std::string log = svc.Err();
  EXPECT_LT(log.find(kJump), log.find(kDropped)) << log;

  // Still behind the history: steps go on, but no further pass is due.
  plantGhost(d, "fantasma1");
  size_t overlaps = Count(svc.Err(), kOverlap);
  ASSERT_TRUE(svc.WaitForErr(kOverlap, 30s, overlaps + 2)) << svc.Err();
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
  EXPECT_TRUE(
      std::regex_search(log, std::regex(literal(kOverlap) + " recortados=\\d+ descartados=[1-9]")))
      << log;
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

}  // namespace
}  // namespace velandra::e2e
