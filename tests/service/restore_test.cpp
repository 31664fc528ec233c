#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "fakes.h"
#include "outdir/lock.h"
#include "service/service.h"
#include "support/log.h"

namespace velandra::service {
namespace {

using std::chrono::seconds;
using support::AttrText;
using testing::Db;
using testing::Harness;
using testing::Iface;

constexpr const char* kRestored = "archivos eliminados durante la ejecución; restaurados";
constexpr const char* kNotRestored = "no se pudo restaurar lo eliminado durante la ejecución";
constexpr const char* kReplaced =
    "historial reemplazado durante la ejecución; sigue el de esta ejecución y el otro queda aparte";
constexpr const char* kSavedAside =
    "otra instancia usa los directorios; el historial de esta ejecución queda aparte";

// Ten seconds of traffic, then one step that must not fail.
void tick(Harness& h) {
  h.Clock->Advance(seconds(10));
  h.Reader->Traffic(1000, 500);
  auto step = h.Svc->Step(h.Ctx);
  ASSERT_TRUE(step) << step.error().Message();
}

std::string outputLock(const Harness& h) { return h.Cfg.OutputDir + "/.velandra.lock"; }
std::string stateLock(const Harness& h) { return h.Cfg.StateDir + "/lock"; }

// A text attribute as it was given, unquoted.
std::string text(const base::Record& record, std::string_view key) {
  for (const base::Attr& a : record.Attrs) {
    if (const auto* s = std::get_if<std::string>(&a.Value); s && a.Key == key) return *s;
  }
  return "<ausente>";
}

class ServiceRestore : public ::testing::Test {
 protected:
  void SetUp() override { h_.Reader->Set({Iface("eth0", 2)}); }
  void Tick() { tick(h_); }
  std::string OutputLock() const { return outputLock(h_); }

  Harness h_;
};

TEST(ServiceRestoreLayouts, RemovedDirectoriesComeBackWithTheirLocksAndTheHistory) {
  struct Case {
    const char* Name;
    bool StateInsideOutput;
    bool RemoveOutput;
    bool RemoveState;
  };
  const Case cases[] = {
      {"estado dentro de la salida", true, true, false},
      {"salida aparte", false, true, false},
      {"estado aparte", false, false, true},
      {"ambos", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Harness h;
    h.Reader->Set({Iface("eth0", 2)});
    if (c.StateInsideOutput) h.Cfg.StateDir = h.Cfg.OutputDir + "/.velandra";
    h.Open();
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
    tick(h);

    if (c.RemoveOutput) std::filesystem::remove_all(h.Cfg.OutputDir);
    if (c.RemoveState) std::filesystem::remove_all(h.Cfg.StateDir);
    const bool historyGone = c.RemoveState || c.StateInsideOutput;
    tick(h);
    tick(h);

    auto restored = h.Sink->Find(kRestored);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].Level, base::Level::Error);
    EXPECT_EQ(text(restored[0], "salida"), h.Cfg.OutputDir);
    EXPECT_EQ(text(restored[0], "estado"), h.Cfg.StateDir);
    std::vector<std::string> paths;
    if (c.RemoveOutput) paths.push_back(outputLock(h));
    if (historyGone) paths.push_back(stateLock(h));
    if (historyGone) paths.push_back(h.Cfg.DBPath());
    std::string want;
    for (const std::string& p : paths) want += (want.empty() ? "" : " ") + p;
    EXPECT_EQ(text(restored[0], "restaurados"), want);

    // No second instance can start: both locks are held again.
    for (const std::string& lock : {outputLock(h), stateLock(h)}) {
      auto taken = outdir::LockFile(lock);
      ASSERT_FALSE(taken) << lock;
      EXPECT_TRUE(taken.error().Is(outdir::kErrAlreadyRunning)) << taken.error().Message();
    }
    // Every sample is in the file at the path, also those of the steps after.
    EXPECT_EQ(Db(h.Cfg.DBPath()).Int("SELECT count(*) FROM samples"), 3);
    h.Close();
    EXPECT_EQ(Db(h.Cfg.DBPath()).Int("SELECT count(*) FROM samples"), 3);
    EXPECT_EQ(Db(h.Cfg.DBPath()).Int("SELECT sum(rx_bytes) FROM samples"), 3000);
  }
}

TEST_F(ServiceRestore, LockTakenMeanwhileByAnotherInstanceEndsTheRun) {
  h_.Open();
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  std::filesystem::remove_all(h_.Cfg.OutputDir);
  std::filesystem::create_directory(h_.Cfg.OutputDir);
  auto other = outdir::LockFile(OutputLock());
  ASSERT_TRUE(other) << other.error().Message();

  auto step = h_.Svc->Step(h_.Ctx);
  ASSERT_FALSE(step);
  EXPECT_TRUE(step.error().Is(outdir::kErrAlreadyRunning)) << step.error().Message();
  EXPECT_TRUE(h_.Sink->Find(kRestored).empty());
}

TEST_F(ServiceRestore, RestorationThatCannotBeDoneIsSaidOnceAndTriedAtEveryStep) {
  h_.Open();
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  std::filesystem::remove_all(h_.Cfg.StateDir);
  // A file where the state directory was: no directory can be made there.
  support::WriteFile(h_.Cfg.StateDir, "estorbo\n");
  Tick();
  Tick();
  auto failed = h_.Sink->Find(kNotRestored);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Level, base::Level::Error);
  EXPECT_NE(AttrText(failed[0], "err").find(h_.Cfg.StateDir), std::string::npos)
      << AttrText(failed[0], "err");
  EXPECT_TRUE(h_.Sink->Find(kRestored).empty());

  std::filesystem::remove(h_.Cfg.StateDir);
  Tick();
  EXPECT_EQ(h_.Sink->Find(kRestored).size(), 1u);
  EXPECT_EQ(h_.Sink->Find(kNotRestored).size(), 1u);
  Tick();
  h_.Close();
  // The sampler's references go on: three intervals after the first reading.
  EXPECT_EQ(Db(h_.Cfg.DBPath()).Int("SELECT count(*) FROM samples"), 4);
}

// A backup put back with mv while the service runs: the run's history stays
// at the path with everything recorded, the backup goes aside as it was, and
// one ERROR names both.
TEST_F(ServiceRestore, ReplacedHistoryGoesAsideAndTheRunsHistoryStays) {
  h_.Open();
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  Tick();
  const std::string backup = h_.Cfg.StateDir + "/copia.sqlite3";
  Db(h_.Cfg.DBPath()).Exec("VACUUM INTO '" + backup + "'");
  Tick();
  std::filesystem::rename(backup, h_.Cfg.DBPath());
  Tick();
  Tick();

  auto replaced = h_.Sink->Find(kReplaced);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].Level, base::Level::Error);
  EXPECT_EQ(text(replaced[0], "historial"), h_.Cfg.DBPath());
  const std::string aside = text(replaced[0], "apartado");
  EXPECT_TRUE(aside.starts_with(h_.Cfg.DBPath() + ".apartado-")) << aside;
  EXPECT_TRUE(h_.Sink->Find(kRestored).empty());
  EXPECT_EQ(Db(aside).Int("SELECT count(*) FROM samples"), 1);
  h_.Close();
  EXPECT_EQ(Db(h_.Cfg.DBPath()).Int("SELECT count(*) FROM samples"), 4);
  EXPECT_EQ(Db(h_.Cfg.DBPath()).Int("SELECT sum(rx_bytes) FROM samples"), 4000);
  EXPECT_EQ(Db(aside).Int("SELECT count(*) FROM samples"), 1);
}

// The history inside the output directory, removed with it, and another
// instance on the directories before the next tick: the run ends, but its
// history is written aside first, beside the other one's.
TEST_F(ServiceRestore, AnotherInstanceOnTheDirectoriesGetsTheRunsHistoryWrittenAside) {
  h_.Cfg.StateDir = h_.Cfg.OutputDir + "/.velandra";
  h_.Open();
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  Tick();
  std::filesystem::remove_all(h_.Cfg.OutputDir);
  std::filesystem::create_directories(h_.Cfg.StateDir);
  auto other = outdir::LockFile(OutputLock());
  ASSERT_TRUE(other) << other.error().Message();

  h_.Clock->Advance(seconds(10));
  auto step = h_.Svc->Step(h_.Ctx);
  ASSERT_FALSE(step);
  EXPECT_TRUE(step.error().Is(outdir::kErrAlreadyRunning)) << step.error().Message();
  auto saved = h_.Sink->Find(kSavedAside);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(text(saved[0], "historial"), h_.Cfg.DBPath());
  const std::string aside = text(saved[0], "apartado");
  EXPECT_TRUE(aside.starts_with(h_.Cfg.DBPath() + ".apartado-")) << aside;
  EXPECT_FALSE(support::Exists(h_.Cfg.DBPath()));
  h_.Close();
  EXPECT_EQ(Db(aside).Int("SELECT count(*) FROM samples"), 1);
}

// Stopped before the tick that would have noticed the removal: the stop puts
// the history back.
TEST_F(ServiceRestore, StopBeforeTheNextTickPutsTheHistoryBack) {
  h_.Open();
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  Tick();
  Tick();
  std::filesystem::remove_all(h_.Cfg.StateDir);
  h_.Close();
  EXPECT_EQ(h_.Sink->Find(kRestored).size(), 1u);
  EXPECT_EQ(Db(h_.Cfg.DBPath()).Int("SELECT count(*) FROM samples"), 2);
}

}  // namespace
}  // namespace velandra::service
