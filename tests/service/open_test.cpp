#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fakes.h"
#include "service/lock.h"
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
  auto lock = lockFile(path);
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
  h.cfg.OutputDir = h.dir.File("a/b/salida");
  h.cfg.StateDir = h.dir.File("c/d/estado");
  h.Open();
  EXPECT_EQ(modeOf(h.dir.File("a")), 0755u);
  EXPECT_EQ(modeOf(h.cfg.OutputDir), 0755u);
  EXPECT_EQ(modeOf(h.dir.File("c")), 0700u);
  EXPECT_EQ(modeOf(h.cfg.StateDir), 0700u);
  EXPECT_EQ(modeOf(h.cfg.OutputDir + "/.velandra.lock"), 0600u);
  EXPECT_EQ(modeOf(h.cfg.StateDir + "/lock"), 0600u);
  EXPECT_EQ(ReadFile(h.cfg.StateDir + "/lock"), std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(Exists(h.cfg.DBPath()));
}

TEST(ServiceOpen, TightensAnExistingStateDirectory) {
  Harness h;
  std::filesystem::create_directories(h.cfg.StateDir);
  ASSERT_EQ(::chmod(h.cfg.StateDir.c_str(), 0755), 0);
  h.Open();
  EXPECT_EQ(modeOf(h.cfg.StateDir), 0700u);
}

TEST(ServiceOpen, OutputDirectoryThatIsAFileFails) {
  Harness h;
  WriteFile(h.cfg.OutputDir);
  auto opened = Service::Open(h.ctx, h.cfg, h.deps());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(),
            "creando directorio de salida: mkdir " + h.cfg.OutputDir + ": not a directory");
}

TEST(ServiceOpen, StateDirectoryUnderAFileFails) {
  Harness h;
  WriteFile(h.dir.File("archivo"));
  h.cfg.StateDir = h.dir.File("archivo/estado");
  auto opened = Service::Open(h.ctx, h.cfg, h.deps());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Message().starts_with("creando directorio de estado: "))
      << opened.error().Message();
}

TEST(ServiceOpen, SameDirectoryForOutputAndStateIsValid) {
  Harness h;
  h.cfg.StateDir = h.cfg.OutputDir;
  h.Open();
  EXPECT_TRUE(Exists(h.cfg.OutputDir + "/.velandra.lock"));
  EXPECT_TRUE(Exists(h.cfg.OutputDir + "/lock"));
}

struct SecondInstanceCase {
  const char* name;
  bool sameOutput;
  bool sameState;
  const char* refusedLock;
};

class ServiceSecondInstance : public ::testing::TestWithParam<SecondInstanceCase> {};

TEST_P(ServiceSecondInstance, FailsOnTheSharedLockAndKeepsNothing) {
  const SecondInstanceCase& c = GetParam();
  Harness first;
  first.Open();
  Harness second;
  if (c.sameOutput) second.cfg.OutputDir = first.cfg.OutputDir;
  if (c.sameState) second.cfg.StateDir = first.cfg.StateDir;

  auto opened = Service::Open(second.ctx, second.cfg, second.deps());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrAlreadyRunning));
  std::string lock =
      std::string(c.sameOutput ? first.cfg.OutputDir : first.cfg.StateDir) + "/" + c.refusedLock;
  EXPECT_EQ(opened.error().Message(),
            "otra instancia de velandra ya está en ejecución (" + lock + ")");

  // The second instance released what it took; the first still holds both.
  if (!c.sameOutput) expectFree(second.cfg.OutputDir + "/.velandra.lock");
  EXPECT_FALSE(lockFile(first.cfg.OutputDir + "/.velandra.lock"));
  EXPECT_FALSE(lockFile(first.cfg.StateDir + "/lock"));
  EXPECT_EQ(ReadFile(lock), std::to_string(::getpid()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Locks, ServiceSecondInstance,
    ::testing::Values(SecondInstanceCase{"salida", true, false, ".velandra.lock"},
                      SecondInstanceCase{"estado", false, true, "lock"},
                      SecondInstanceCase{"ambos", true, true, ".velandra.lock"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceOpen, UnusableDatabaseReleasesBothLocks) {
  Harness h;
  std::filesystem::create_directories(h.cfg.StateDir);
  WriteFile(h.cfg.DBPath(), std::string(8192, 'z'));
  auto opened = Service::Open(h.ctx, h.cfg, h.deps());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(storage::ErrBadDatabase)) << opened.error().Message();
  expectUnlocked(h.cfg);
}

TEST(ServiceClose, ReleasesBothLocks) {
  Harness h;
  h.Open();
  EXPECT_FALSE(lockFile(h.cfg.StateDir + "/lock"));
  h.Close();
  expectUnlocked(h.cfg);
}

TEST(ServiceClose, ReopenKeepsHistory) {
  Harness h;
  h.reader->Set({testing::Iface("eth0", 2)});
  h.Open();
  ASSERT_TRUE(h.svc->Step(h.ctx));
  h.clock->Advance(std::chrono::seconds(10));
  h.reader->Traffic(1000, 2000);
  ASSERT_TRUE(h.svc->Step(h.ctx));
  h.Close();
  // Closing checkpoints the log into the file: another reader sees the sample.
  testing::Db db(h.cfg.DBPath());
  EXPECT_EQ(db.Int("SELECT rx_bytes FROM samples"), 1000);
  EXPECT_EQ(db.Int("SELECT tx_bytes FROM samples"), 2000);
  h.Open();
}

TEST(ServiceOpen, RemovesOnlyLeftoverTemporaryImages) {
  Harness h;
  std::filesystem::create_directories(h.cfg.OutputDir);
  auto in = [&](const std::string& name) { return h.cfg.OutputDir + "/" + name; };
  for (const char* name : {".velandra-tmp-123456.png", ".velandra-tmp-9.png"}) WriteFile(in(name));
  std::vector<std::string> kept = {"eth0-dia.png", ".velandra-tmp-1.png.bak", "velandra-tmp-1.png",
                                   ".velandra-tmp-1.jpg", "notas.txt"};
  for (const std::string& name : kept) WriteFile(in(name));
  std::filesystem::create_directory(in(".velandra-tmp-dir.png"));
  kept.push_back(".velandra-tmp-dir.png");
  // A link is not a leftover of ours, and its target must survive.
  WriteFile(h.dir.File("destino.png"));
  std::filesystem::create_symlink(h.dir.File("destino.png"), in(".velandra-tmp-link.png"));
  kept.push_back(".velandra-tmp-link.png");

  h.Open();
  EXPECT_FALSE(Exists(in(".velandra-tmp-123456.png")));
  EXPECT_FALSE(Exists(in(".velandra-tmp-9.png")));
  for (const std::string& name : kept) EXPECT_TRUE(Exists(in(name))) << name;
  EXPECT_TRUE(Exists(h.dir.File("destino.png")));
}

}  // namespace
}  // namespace velandra::service
