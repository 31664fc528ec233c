// Another process holding the database's write lock under the running service.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "fault_support.h"
#include "support/files.h"
#include "support/process.h"

namespace velandra::e2e {
namespace {

using support::Count;
using support::LinesWith;
using support::Process;

constexpr const char* kSaveFailed = "level=ERROR msg=\"fallo al guardar muestras\"";

// Must remain true: while another connection holds the write lock, each
// commit waits for it, then fails with its ERROR record and the running count
// ("database is locked"), and the service keeps running and drawing from the
// history it can still read; once the lock is released a commit succeeds,
// INFO "almacenamiento recuperado" is logged once, and storing goes on in a
// database that passes quick_check. (That a commit waiting at the release
// succeeds is the store's own test, without the timing of a running service.)
TEST(FaultDbLock, CommitsWaitFailAndCountWhileLockedAndRecoverAfter) {
  Dirs d;
  Process svc({.Args = FastArgs(d), .ErrFile = d.File("stderr.log")});
  ASSERT_TRUE(svc.Started());
  ASSERT_TRUE(svc.Await([&] { return SampleCount(d.Db) >= 8; }, 60s)) << svc.Err();

  WriteLockHolder lock(d.Db);
  ASSERT_TRUE(lock.Held());
  ASSERT_TRUE(svc.WaitForErr(kSaveFailed, 60s, 2)) << svc.Err();
  EXPECT_TRUE(svc.Running());
  int64_t whileLocked = SampleCount(d.Db);
  ASSERT_TRUE(lock.Release());

  ASSERT_TRUE(svc.WaitForErr("level=INFO msg=\"almacenamiento recuperado\"", 30s)) << svc.Err();
  ASSERT_TRUE(svc.Await([&] { return SampleCount(d.Db) > whileLocked; }, 30s)) << svc.Err();
  svc.Signal(SIGTERM);
  std::optional<int> status = svc.ExitStatus();
  std::string log = svc.Err();
  EXPECT_EQ(status, 0) << log;

  std::vector<std::string> failed = LinesWith(log, kSaveFailed);
  // Two at least, since the lock was held until then; one more when the
  // release came after the next commit had waited out its whole timeout.
  // The run goes on: it would end at the sixth.
  ASSERT_GE(failed.size(), 2u) << log;
  ASSERT_LT(failed.size(), 6u) << log;
  for (size_t i = 0; i < failed.size(); ++i) {
    EXPECT_NE(failed[i].find("database is locked"), std::string::npos) << failed[i];
    EXPECT_NE(failed[i].find(" consecutivos=" + std::to_string(i + 1)), std::string::npos)
        << failed[i];
  }
  EXPECT_EQ(Count(log, "msg=\"almacenamiento recuperado\""), 1u) << log;
  // Reading needs no write lock: the render loop went on drawing meanwhile.
  EXPECT_EQ(log.find("renderizado con errores"), std::string::npos) << log;
  EXPECT_EQ(QuickCheck(d.Db), "ok");
  EXPECT_EQ(OverlappingSamples(d.Db), 0);
  EXPECT_EQ(UnbalancedAggregates(d.Db), 0);
}

}  // namespace
}  // namespace velandra::e2e
