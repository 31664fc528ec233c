// The real binary with its directories removed while it runs: what was removed
// comes back, no second instance starts on the same directories, and the
// history recorded before and after is in the file once the service stops.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/sql.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velandra::e2e {
namespace {

using namespace std::chrono_literals;
using support::Exists;
using support::Process;
using support::TempDir;

constexpr const char* kStarted = "msg=\"velandra iniciado\"";
constexpr const char* kRestored = "msg=\"archivos eliminados durante la ejecución; restaurados\"";

// Samples in the file at `db` whose interval starts at or after `since`
// (Unix nanoseconds); -1 while the file cannot be read.
int64_t samplesSince(const std::string& db, int64_t since) {
  auto rows = support::TryQuery(
      db, "SELECT count(*) FROM samples WHERE start_ns >= " + std::to_string(since), 2000);
  return rows && !rows->empty() ? std::stoll(rows->front().front()) : -1;
}

struct Layout {
  const char* Name;
  // Directories under the test's own, relative; an empty state means the default.
  const char* Output;
  const char* State;
  // What is removed, and the directories a second instance is pointed at.
  const char* Removed;
  const char* SecondOutput;
  const char* SecondState;
  // The lock the second instance meets.
  const char* RefusedLock;
};

class ServiceBinaryRemovedDirs : public ::testing::TestWithParam<Layout> {};

TEST_P(ServiceBinaryRemovedDirs, RestoredAtOnceAndNothingRecordedIsLost) {
  const Layout& c = GetParam();
  TempDir dir;
  const std::string out = dir.File(c.Output);
  const std::string state = *c.State ? dir.File(c.State) : out + "/.velandra";
  const std::string db = state + "/history.sqlite3";
  std::vector<std::string> args = {"-o", out, "-i", "1s", "-t", "1h"};
  if (*c.State) args.insert(args.end(), {"-state", state});
  Process first({.Args = args, .ErrFile = dir.File("err1")});
  ASSERT_TRUE(first.WaitForErr(kStarted)) << first.Err();
  ASSERT_TRUE(support::WaitUntil([&] { return samplesSince(db, 0) >= 2; }, 30s)) << first.Err();

  const int64_t removedAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  std::filesystem::remove_all(dir.File(c.Removed));
  EXPECT_TRUE(first.WaitForErr(kRestored, 30s)) << first.Err();
  EXPECT_TRUE(Exists(out));
  EXPECT_TRUE(Exists(state + "/lock"));
  EXPECT_TRUE(Exists(db));

  std::vector<std::string> second = {"-o", dir.File(c.SecondOutput), "-i", "1s", "-t", "1h"};
  if (*c.SecondState) second.insert(second.end(), {"-state", dir.File(c.SecondState)});
  Process refused({.Args = second, .ErrFile = dir.File("err2")});
  EXPECT_EQ(refused.ExitStatus(), 1) << refused.Err();
  EXPECT_NE(refused.Err().find("otra instancia de velandra ya está en ejecución (" +
                               dir.File(c.RefusedLock) + ")"),
            std::string::npos)
      << refused.Err();

  // Recorded after the removal, into the file at the path.
  EXPECT_TRUE(support::WaitUntil([&] { return samplesSince(db, removedAt) >= 2; }, 30s))
      << first.Err();
  first.Signal(SIGTERM);
  ASSERT_EQ(first.ExitStatus(), 0) << first.Err();
  EXPECT_EQ(support::Count(first.Err(), kRestored), 1u) << first.Err();

  support::Db history(db, /*create=*/false);
  EXPECT_EQ(history.Text("PRAGMA quick_check"), "ok");
  EXPECT_GE(
      history.Int("SELECT count(*) FROM samples WHERE end_ns <= " + std::to_string(removedAt)), 2);
  EXPECT_GE(samplesSince(db, removedAt), 2);
  // The last pass drew the images again.
  EXPECT_TRUE(Exists(out + "/lo-dia.png"));
}

// The history inside the output directory, the directory removed, and a
// second instance started at once, long before the first's next tick: the
// second is refused, and the first puts everything back at its tick and
// stops with all it recorded.
TEST(ServiceBinaryRemovedDirsBeforeTheTick, SecondInstanceIsRefused) {
  TempDir dir;
  const std::string out = dir.File("salida");
  const std::string db = out + "/.velandra/history.sqlite3";
  const std::vector<std::string> args = {"-o", out, "-i", "20s", "-t", "1h"};
  Process first({.Args = args, .ErrFile = dir.File("err1")});
  ASSERT_TRUE(first.WaitForErr(kStarted)) << first.Err();
  ASSERT_TRUE(first.WaitForErr("msg=\"gráficas iniciales generadas\"")) << first.Err();
  ASSERT_TRUE(support::WaitUntil([&] { return Exists(db); }, 30s)) << first.Err();

  std::filesystem::remove_all(out);
  Process refused({.Args = args, .ErrFile = dir.File("err2")});
  EXPECT_EQ(refused.ExitStatus(), 1) << refused.Err();
  EXPECT_NE(refused.Err().find("otra instancia de velandra ya está en ejecución (" + out +
                               "/.velandra.lock)"),
            std::string::npos)
      << refused.Err();

  ASSERT_TRUE(first.WaitForErr(kRestored, 60s)) << first.Err();
  ASSERT_TRUE(support::WaitUntil([&] { return samplesSince(db, 0) >= 1; }, 60s)) << first.Err();
  first.Signal(SIGTERM);
  ASSERT_EQ(first.ExitStatus(), 0) << first.Err();
  support::Db history(db, /*create=*/false);
  EXPECT_EQ(history.Text("PRAGMA quick_check"), "ok");
  EXPECT_GE(history.Int("SELECT count(*) FROM samples"), 1);
  EXPECT_GE(history.Int("SELECT count(*) FROM interfaces"), 1);
}

// A backup put back with mv over the history while the service runs and
// draws: the service goes on with its own history, back at its path with
// everything recorded, and the backup is set aside as it was.
TEST(ServiceBinaryReplacedHistory, TheRunsHistoryStaysAndTheBackupGoesAside) {
  TempDir dir;
  const std::string out = dir.File("salida");
  const std::string state = dir.File("estado");
  const std::string db = state + "/history.sqlite3";
  Process svc(
      {.Args = {"-o", out, "-state", state, "-i", "1s", "-t", "2s"}, .ErrFile = dir.File("err")});
  ASSERT_TRUE(svc.WaitForErr(kStarted)) << svc.Err();
  ASSERT_TRUE(support::WaitUntil([&] { return samplesSince(db, 0) >= 2; }, 60s)) << svc.Err();
  const std::string backup = dir.File("copia.sqlite3");
  support::Db(db, false).Exec("VACUUM INTO '" + backup + "'");
  const int64_t inBackup = samplesSince(backup, 0);
  ASSERT_TRUE(support::WaitUntil([&] { return samplesSince(db, 0) >= inBackup + 2; }, 60s))
      << svc.Err();
  std::filesystem::rename(backup, db);

  constexpr const char* kReplaced = "msg=\"historial reemplazado durante la ejecución";
  ASSERT_TRUE(svc.WaitForErr(kReplaced, 60s)) << svc.Err();
  const std::string record = support::LinesWith(svc.Err(), kReplaced).front();
  const std::string asideKey = " apartado=";
  const size_t at = record.find(asideKey);
  ASSERT_NE(at, std::string::npos) << record;
  const std::string aside =
      record.substr(at + asideKey.size(), record.find(' ', at + 1) - at - asideKey.size());
  EXPECT_TRUE(aside.starts_with(db + ".apartado-")) << record;
  const int64_t atReplace = samplesSince(db, 0);
  ASSERT_TRUE(support::WaitUntil([&] { return samplesSince(db, 0) >= atReplace + 2; }, 60s))
      << svc.Err();
  svc.Signal(SIGTERM);
  ASSERT_EQ(svc.ExitStatus(), 0) << svc.Err();

  EXPECT_EQ(support::Count(svc.Err(), kReplaced), 1u) << svc.Err();
  EXPECT_EQ(svc.Err().find("no se pudo restaurar"), std::string::npos) << svc.Err();
  support::Db history(db, /*create=*/false);
  EXPECT_EQ(history.Text("PRAGMA quick_check"), "ok");
  EXPECT_GE(history.Int("SELECT count(*) FROM samples"), atReplace + 2);
  EXPECT_EQ(samplesSince(aside, 0), inBackup);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ServiceBinaryRemovedDirs,
                         ::testing::Values(Layout{"historial_dentro", "salida", "", "salida",
                                                  "salida", "otro", "salida/.velandra.lock"},
                                           Layout{"salida_aparte", "salida", "estado", "salida",
                                                  "salida", "otro", "salida/.velandra.lock"},
                                           Layout{"estado_aparte", "salida", "estado", "estado",
                                                  "otra", "estado", "estado/lock"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace velandra::e2e
