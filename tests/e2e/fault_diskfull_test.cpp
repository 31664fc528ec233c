// A state directory on a file system that fills up under the running service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "fault_support.h"
#include "support/files.h"
#include "support/process.h"

namespace velandra::e2e {
namespace {

using support::Count;
using support::Launch;
using support::LinesWith;
using support::Process;

constexpr const char* kSaveFailed = "level=ERROR msg=\"fallo al guardar muestras\"";

// Every stored sample, one per line, to compare the history before and after.
std::set<std::string> sampleRows(const std::string& db) {
  std::string rows = Sql(db,
                         "SELECT iface_id, end_ns, start_ns, rx_bytes, tx_bytes, rx_valid,"
                         " tx_valid FROM samples;");
  std::set<std::string> out;
  for (const std::string& line : LinesWith(rows, "|")) out.insert(line);
  return out;
}

void expectKept(const std::set<std::string>& before, const std::set<std::string>& after) {
  size_t missing = 0;
  for (const std::string& row : before) missing += after.contains(row) ? 0 : 1;
  EXPECT_EQ(missing, 0u) << "of " << before.size() << " samples stored before the disk filled";
}

// A state directory on a small tmpfs of its own.
class FaultDiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(d_.State.c_str(), 0700), 0);
    fs_.emplace(d_.State, 4 << 20);
    if (!fs_->Mounted()) GTEST_SKIP() << "no se puede montar un tmpfs: " << fs_->Error();
  }

  // Starts the service and waits until some history is on disk.
  void StartWithHistory() {
    svc_.emplace(Launch{.Args = FastArgs(d_), .ErrFile = d_.File("stderr.log")});
    ASSERT_TRUE(svc_->Started());
    ASSERT_TRUE(svc_->Await([&] { return SampleCount(d_.Db) >= 8; }, 60s)) << svc_->Err();
    before_ = sampleRows(d_.Db);
  }

  void Fill() { ASSERT_GT(FillUp(filler_), 0u); }
  void Free() { ASSERT_EQ(std::remove(filler_.c_str()), 0); }

  Dirs d_;
  std::string filler_ = d_.State + "/relleno";
  std::optional<Tmpfs> fs_;
  std::optional<Process> svc_;
  std::set<std::string> before_;
};

// Must remain true: with no space left every commit fails with its ERROR
// record and the count of consecutive failures, the sixth ends the service
// with status 1, and everything stored before is still there, in a database
// that passes quick_check and that a new start opens and extends.
TEST_F(FaultDiskFull, SixFailedCommitsEndTheServiceAndTheHistoryStaysWhole) {
  ASSERT_NO_FATAL_FAILURE(StartWithHistory());
  ASSERT_NO_FATAL_FAILURE(Fill());
  std::optional<int> status = svc_->ExitStatus(90s);
  std::string log = svc_->Err();
  EXPECT_EQ(status, 1) << log;
  std::vector<std::string> failed = LinesWith(log, kSaveFailed);
  ASSERT_EQ(failed.size(), 6u) << log;
  for (size_t i = 0; i < failed.size(); ++i) {
    EXPECT_NE(failed[i].find(" consecutivos=" + std::to_string(i + 1)), std::string::npos)
        << failed[i];
    EXPECT_NE(failed[i].find("database or disk is full"), std::string::npos) << failed[i];
  }
  EXPECT_NE(log.find("level=ERROR msg=\"velandra terminó con error\" err=\"almacenamiento no "
                     "disponible tras 6 intentos: "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("deteniendo: último renderizado"), std::string::npos) << log;

  ASSERT_NO_FATAL_FAILURE(Free());
  EXPECT_EQ(QuickCheck(d_.Db), "ok");
  EXPECT_EQ(OverlappingSamples(d_.Db), 0);
  EXPECT_EQ(UnbalancedAggregates(d_.Db), 0);
  expectKept(before_, sampleRows(d_.Db));

  // With room again, a new start takes up the same history.
  Process again({.Args = FastArgs(d_), .ErrFile = d_.File("stderr-2.log")});
  size_t stored = sampleRows(d_.Db).size();
  ASSERT_TRUE(again.Await([&] { return sampleRows(d_.Db).size() > stored; }, 60s)) << again.Err();
  again.Signal(SIGTERM);
  EXPECT_EQ(again.ExitStatus(), 0) << again.Err();
  EXPECT_EQ(QuickCheck(d_.Db), "ok");
  expectKept(before_, sampleRows(d_.Db));
}

// Must remain true: space freed before the sixth failure lets the next commit
// succeed, logged once as INFO "almacenamiento recuperado"; the service keeps
// running and storing, and the history from before the fault is intact.
TEST_F(FaultDiskFull, SpaceFreedInTimeRecovers) {
  ASSERT_NO_FATAL_FAILURE(StartWithHistory());
  ASSERT_NO_FATAL_FAILURE(Fill());
  ASSERT_TRUE(svc_->WaitForErr(" consecutivos=2", 60s)) << svc_->Err();
  ASSERT_NO_FATAL_FAILURE(Free());
  ASSERT_TRUE(svc_->WaitForErr("level=INFO msg=\"almacenamiento recuperado\"", 60s)) << svc_->Err();
  size_t stored = sampleRows(d_.Db).size();
  ASSERT_TRUE(svc_->Await([&] { return sampleRows(d_.Db).size() > stored; }, 30s)) << svc_->Err();
  svc_->Signal(SIGTERM);
  std::optional<int> status = svc_->ExitStatus();
  std::string log = svc_->Err();
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(Count(log, "msg=\"almacenamiento recuperado\""), 1u) << log;
  EXPECT_EQ(log.find(" consecutivos=6"), std::string::npos) << log;
  EXPECT_EQ(QuickCheck(d_.Db), "ok");
  EXPECT_EQ(OverlappingSamples(d_.Db), 0);
  EXPECT_EQ(UnbalancedAggregates(d_.Db), 0);
  expectKept(before_, sampleRows(d_.Db));
}

// Must remain true: a start on a state file system that is already full
// fails with ERROR "no se pudo iniciar" and status 1 without touching the
// history, and the first start after space is freed opens it and goes on.
TEST_F(FaultDiskFull, StartOnAFullDiskFailsAndLeavesTheHistoryAlone) {
  ASSERT_NO_FATAL_FAILURE(StartWithHistory());
  svc_->Signal(SIGTERM);
  ASSERT_EQ(svc_->ExitStatus(), 0) << svc_->Err();
  std::set<std::string> stored = sampleRows(d_.Db);
  ASSERT_NO_FATAL_FAILURE(Fill());

  Process full({.Args = FastArgs(d_), .ErrFile = d_.File("stderr-lleno.log")});
  std::optional<int> status = full.ExitStatus(60s);
  std::string log = full.Err();
  EXPECT_EQ(status, 1) << log;
  EXPECT_NE(log.find("level=ERROR msg=\"no se pudo iniciar\" err="), std::string::npos) << log;
  EXPECT_EQ(log.find("velandra iniciado"), std::string::npos) << log;

  ASSERT_NO_FATAL_FAILURE(Free());
  EXPECT_EQ(QuickCheck(d_.Db), "ok");
  EXPECT_EQ(sampleRows(d_.Db), stored);
  Process again({.Args = FastArgs(d_), .ErrFile = d_.File("stderr-2.log")});
  ASSERT_TRUE(again.Await([&] { return sampleRows(d_.Db).size() > stored.size(); }, 60s))
      << again.Err();
  again.Signal(SIGTERM);
  EXPECT_EQ(again.ExitStatus(), 0) << again.Err();
  expectKept(stored, sampleRows(d_.Db));
}

}  // namespace
}  // namespace velandra::e2e
