#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fakes.h"
#include "outdir/lock.h"
#include "service/service.h"
#include "storage/store.h"

namespace velandra::service {
namespace {

using support::Exists;
using support::ReadFile;
using support::WriteFile;
using testing::Harness;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A lock file can be taken, which it cannot while anyone holds it.
void expectFree(const std::string& path) {
  auto lock = outdir::LockFile(path);
  EXPECT_TRUE(lock) << path << ": " << lock.error().Message();
}

void expectUnlocked(const config::Config& cfg) {
  expectFree(cfg.OutputDir + "/.velandra.lock");
  expectFree(cfg.StateDir + "/lock");
}

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ServiceOpen, CreatesMissingDirectoriesWithTheirModes) {
  UmaskGuard mask(022);
  Harness h;
  h.Cfg.OutputDir = h.Dir.File("a/b/salida");
  h.Cfg.StateDir = h.Dir.File("c/d/estado");
  h.Open();
  EXPECT_EQ(modeOf(h.Dir.File("a")), 0755u);
  EXPECT_EQ(modeOf(h.Cfg.OutputDir), 0755u);
  EXPECT_EQ(modeOf(h.Dir.File("c")), 0700u);
  EXPECT_EQ(modeOf(h.Cfg.StateDir), 0700u);
  EXPECT_EQ(modeOf(h.Cfg.OutputDir + "/.velandra.lock"), 0600u);
  EXPECT_EQ(modeOf(h.Cfg.StateDir + "/lock"), 0600u);
  EXPECT_EQ(ReadFile(h.Cfg.StateDir + "/lock"), std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(Exists(h.Cfg.DBPath()));
}

TEST(ServiceOpen, TightensAnExistingStateDirectory) {
  Harness h;
  std::filesystem::create_directories(h.Cfg.StateDir);
  ASSERT_EQ(::chmod(h.Cfg.StateDir.c_str(), 0755), 0);
  h.Open();
  EXPECT_EQ(modeOf(h.Cfg.StateDir), 0700u);
}

TEST(ServiceOpen, OutputDirectoryThatIsAFileFails) {
  Harness h;
  WriteFile(h.Cfg.OutputDir);
  auto opened = Service::Open(h.Ctx, h.Cfg, h.Deps());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(),
            "creando directorio de salida: mkdir " + h.Cfg.OutputDir + ": not a directory");
}

TEST(ServiceOpen, StateDirectoryUnderAFileFails) {
  Harness h;
  WriteFile(h.Dir.File("archivo"));
  h.Cfg.StateDir = h.Dir.File("archivo/estado");
  auto opened = Service::Open(h.Ctx, h.Cfg, h.Deps());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Message().starts_with("creando directorio de estado: "))
      << opened.error().Message();
}

TEST(ServiceOpen, SameDirectoryForOutputAndStateIsValid) {
  Harness h;
  h.Cfg.StateDir = h.Cfg.OutputDir;
  h.Open();
  EXPECT_TRUE(Exists(h.Cfg.OutputDir + "/.velandra.lock"));
  EXPECT_TRUE(Exists(h.Cfg.OutputDir + "/lock"));
}

struct SecondInstanceCase {
  const char* Name;
  bool SameOutput;
  bool SameState;
  const char* RefusedLock;
};

// Opens `second` on the directories `c` shares with `first`, expects the
// refusal, and returns the lock file it names.
std::string openRefused(const SecondInstanceCase& c, Harness& first, Harness& second) {
  if (c.SameOutput) second.Cfg.OutputDir = first.Cfg.OutputDir;
  if (c.SameState) second.Cfg.StateDir = first.Cfg.StateDir;
  std::string lock =
      std::string(c.SameOutput ? first.Cfg.OutputDir : first.Cfg.StateDir) + "/" + c.RefusedLock;
  auto opened = Service::Open(second.Ctx, second.Cfg, second.Deps());
  EXPECT_FALSE(opened);
  if (opened) return lock;
  EXPECT_TRUE(opened.error().Is(outdir::kErrAlreadyRunning));
  EXPECT_EQ(opened.error().Message(),
            "otra instancia de velandra ya está en ejecución (" + lock + ")");
  return lock;
}

class ServiceSecondInstance : public ::testing::TestWithParam<SecondInstanceCase> {};

TEST_P(ServiceSecondInstance, FailsOnTheSharedLockAndKeepsNothing) {
  const SecondInstanceCase& c = GetParam();
  Harness first;
  first.Open();
  Harness second;
  const std::string lock = openRefused(c, first, second);

  // The second instance released what it took; the first still holds both.
  if (!c.SameOutput) expectFree(second.Cfg.OutputDir + "/.velandra.lock");
  EXPECT_FALSE(outdir::LockFile(first.Cfg.OutputDir + "/.velandra.lock"));
  EXPECT_FALSE(outdir::LockFile(first.Cfg.StateDir + "/lock"));
  EXPECT_EQ(ReadFile(lock), std::to_string(::getpid()) + "\n");
}

// With the lock files removed (the whole directory, say) the directories are
// still claimed by their paths: the second instance is refused all the same,
// with the same words, until the first has closed.
TEST_P(ServiceSecondInstance, FailsAlsoWithTheLockFilesRemoved) {
  const SecondInstanceCase& c = GetParam();
  Harness first;
  first.Open();
  for (const std::string& lock :
       {first.Cfg.OutputDir + "/.velandra.lock", first.Cfg.StateDir + "/lock"}) {
    ASSERT_TRUE(std::filesystem::remove(lock)) << lock;
  }
  Harness second;
  openRefused(c, first, second);

  first.Close();
  second.Open();
}

INSTANTIATE_TEST_SUITE_P(
    Locks, ServiceSecondInstance,
    ::testing::Values(SecondInstanceCase{"salida", true, false, ".velandra.lock"},
                      SecondInstanceCase{"estado", false, true, "lock"},
                      SecondInstanceCase{"ambos", true, true, ".velandra.lock"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ServiceOpen, UnusableDatabaseReleasesBothLocks) {
  Harness h;
  std::filesystem::create_directories(h.Cfg.StateDir);
  WriteFile(h.Cfg.DBPath(), std::string(8192, 'z'));
  auto opened = Service::Open(h.Ctx, h.Cfg, h.Deps());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(storage::kErrBadDatabase)) << opened.error().Message();
  expectUnlocked(h.Cfg);
}

TEST(ServiceClose, ReleasesBothLocks) {
  Harness h;
  h.Open();
  EXPECT_FALSE(outdir::LockFile(h.Cfg.StateDir + "/lock"));
  h.Close();
  expectUnlocked(h.Cfg);
}

TEST(ServiceClose, ReopenKeepsHistory) {
  Harness h;
  h.Reader->Set({testing::Iface("eth0", 2)});
  h.Open();
  ASSERT_TRUE(h.Svc->Step(h.Ctx));
  h.Clock->Advance(std::chrono::seconds(10));
  h.Reader->Traffic(1000, 2000);
  ASSERT_TRUE(h.Svc->Step(h.Ctx));
  h.Close();
  // Closing checkpoints the log into the file: another reader sees the sample.
  testing::Db db(h.Cfg.DBPath());
  EXPECT_EQ(db.Int("SELECT rx_bytes FROM samples"), 1000);
  EXPECT_EQ(db.Int("SELECT tx_bytes FROM samples"), 2000);
  h.Open();
}

TEST(ServiceOpen, RemovesOnlyLeftoverTemporaryImages) {
  Harness h;
  std::filesystem::create_directories(h.Cfg.OutputDir);
  auto in = [&](const std::string& name) { return h.Cfg.OutputDir + "/" + name; };
  for (const char* name : {".velandra-tmp-123456.png", ".velandra-tmp-9.png"}) WriteFile(in(name));
  std::vector<std::string> kept = {"eth0-dia.png", ".velandra-tmp-1.png.bak", "velandra-tmp-1.png",
                                   ".velandra-tmp-1.jpg", "notas.txt"};
  for (const std::string& name : kept) WriteFile(in(name));
  std::filesystem::create_directory(in(".velandra-tmp-dir.png"));
  kept.push_back(".velandra-tmp-dir.png");
  // A link is not a leftover of ours, and its target must survive.
  WriteFile(h.Dir.File("destino.png"));
  std::filesystem::create_symlink(h.Dir.File("destino.png"), in(".velandra-tmp-link.png"));
  kept.push_back(".velandra-tmp-link.png");

  h.Open();
  EXPECT_FALSE(Exists(in(".velandra-tmp-123456.png")));
  EXPECT_FALSE(Exists(in(".velandra-tmp-9.png")));
  for (const std::string& name : kept) EXPECT_TRUE(Exists(in(name))) << name;
  EXPECT_TRUE(Exists(h.Dir.File("destino.png")));
}

}  // namespace
}  // namespace velandra::service
