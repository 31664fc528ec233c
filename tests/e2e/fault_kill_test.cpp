// The service killed with SIGKILL at random moments, twenty times over the
// same directories, restarting each time.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fault_support.h"
#include "support/files.h"
#include "support/png.h"
#include "support/process.h"

namespace velandra::e2e {
namespace {

using support::Exists;
using support::Images;
using support::PNGProblem;
using support::Process;
using support::ReadFile;
using support::TempImages;

constexpr const char* kStarted = "msg=\"velandra iniciado\"";

// A leftover of a killed pass, planted so that every restart has one to remove.
std::string plantTempImage(const std::string& dir, int round) {
  std::filesystem::create_directories(dir);
  std::string name = ".velandra-tmp-" + std::to_string(1000000 + round) + ".png";
  std::ofstream(dir + "/" + name) << "\x89PNG\r\n\x1a\n a medias";
  return name;
}

// Whatever moment the kill comes at, the database stays whole and consistent.
// A kill during the very first opening may leave a database without schema.
void expectHistoryConsistent(const Dirs& d) {
  if (!Exists(d.Db)) return;
  EXPECT_EQ(QuickCheck(d.Db), "ok");
  if (TrySql(d.Db, "SELECT count(*) FROM sqlite_master WHERE name = 'samples';") == "1") {
    EXPECT_EQ(OverlappingSamples(d.Db), 0);
    EXPECT_EQ(UnbalancedAggregates(d.Db), 0);
  }
}

// Must remain true across kills at any moment: the database opens (every
// restart reaches its start record, never "no se pudo iniciar"), passes
// quick_check, holds no overlapping samples of one interface, has buckets
// that add up to its samples and never loses samples; a reader polling the output directory
// throughout only ever sees whole images; and no temporary image survives the next start.
TEST(FaultKill, TwentyKillsAtRandomMomentsLoseNothingAndShowOnlyWholeImages) {
  Dirs d;
  std::random_device seed;
  unsigned s = seed();
  SCOPED_TRACE("semilla " + std::to_string(s));
  std::mt19937 rng(s);
  // From before the start record to some seconds of commits after the first
  // rendering pass (which, with sanitizers, takes a few seconds itself).
  std::uniform_int_distribution<int> delayMs(100, 5000);

  ImageReader reader(d.Out);
  int64_t samples = 0;
  std::vector<std::string> leftovers;
  int started = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("ronda " + std::to_string(round));
    leftovers.push_back(plantTempImage(d.Out, round));
    std::string errPath = d.File("err-" + std::to_string(round));
    Process svc({.Args = FastArgs(d), .ErrFile = errPath});
    ASSERT_TRUE(svc.Started());
    int delay = delayMs(rng);
    svc.Await([] { return false; }, std::chrono::milliseconds(delay));
    bool reachedStart = svc.Err().find(kStarted) != std::string::npos;
    // Every fourth kill lands in the shutdown: the last pass, the checkpoint.
    // A stop before the start record would end the opening instead, with its
    // own "no se pudo iniciar", so that round is only killed.
    if (round % 4 == 3 && reachedStart) {
      svc.Signal(SIGTERM);
      svc.Await([] { return false; }, std::chrono::milliseconds(delayMs(rng) / 3));
    }
    svc.Kill();
    std::string log = svc.Err();
    EXPECT_EQ(log.find("no se pudo iniciar"), std::string::npos) << log;
    if (reachedStart) {
      ++started;
      // Removed at opening, before the start record.
      for (const std::string& name : leftovers) EXPECT_FALSE(Exists(d.Out + "/" + name)) << name;
      leftovers.clear();
    }
    // What this run's kill left behind must be gone after the next start.
    for (const std::string& name : TempImages(d.Out)) leftovers.push_back(name);
    expectHistoryConsistent(d);
    if (int64_t now = SampleCount(d.Db); now >= 0 || samples > 0) {
      EXPECT_GE(now, samples) << "samples lost to a kill after " << delay << " ms";
      samples = now;
    }
  }
  EXPECT_GT(started, 0);

  // A last, clean run: it starts on what the kills left, draws, and stops.
  Process last({.Args = FastArgs(d), .ErrFile = d.File("err-final")});
  ASSERT_TRUE(last.WaitForErr(kStarted)) << last.Err();
  for (const std::string& name : leftovers) EXPECT_FALSE(Exists(d.Out + "/" + name)) << name;
  ASSERT_TRUE(last.WaitForErr("msg=\"gráficas iniciales generadas\"", 60s)) << last.Err();
  ASSERT_TRUE(last.Await([&] { return SampleCount(d.Db) > samples; }, 30s));
  last.Signal(SIGTERM);
  EXPECT_EQ(last.ExitStatus(), 0) << last.Err();
  reader.Stop();

  expectHistoryConsistent(d);
  EXPECT_TRUE(TempImages(d.Out).empty());
  for (const std::string& name : Images(d.Out)) {
    EXPECT_EQ(PNGProblem(ReadFile(d.Out + "/" + name)), "") << name;
  }
  EXPECT_FALSE(Images(d.Out).empty());
  EXPECT_GT(reader.Decoded(), 0u);
  RecordProperty("imagenes_leidas", std::to_string(reader.Decoded()));
  RecordProperty("arranques", std::to_string(started));
  RecordProperty("muestras", std::to_string(SampleCount(d.Db)));
  for (const std::string& problem : reader.Problems()) ADD_FAILURE() << problem;
}

}  // namespace
}  // namespace velandra::e2e
