/*
 * Takes lock files and directory claims inside one process and checks who gets in, who is refused
 * and what stays on disk. A success holds its lock until Close or destruction; a failure carries
 * an error whose text is compared word for word. Variables such as `first` therefore matter for
 * their lifetime, and a lock taken inside an expectation is given up when that statement ends.
 */
#include "outdir/lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace velandra::outdir {
namespace {

using support::Exists;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

// The whole content expected of a held lock file: process 4711 gives "4711\n", so bytes left from
// before would break the comparison.
std::string ownPid() { return std::to_string(::getpid()) + "\n"; }

TEST(LockFiles, HeldLockRefusesSecondTakerAndNamesThePath) {
  TempDir dir;
  std::string path = dir.File("lock");
  auto first = LockFile(path);
  ASSERT_TRUE(first) << first.error().Message();

  // Both takers are in one process, so the lock has to conflict between two separate attempts;
  // POSIX record locks, which belong to the process, would let this one in.
  auto second = LockFile(path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(kErrAlreadyRunning));
  EXPECT_EQ(second.error().Message(),
            "otra instancia de velandra ya está en ejecución (" + path + ")");
  // The refused taker must not have touched the holder's id.
  EXPECT_EQ(ReadFile(path), ownPid());
}

TEST(LockFiles, StaleFileIsTakenAndItsIdReplaced) {
  TempDir dir;
  std::string path = dir.File("lock");
  // Longer than the new content, so writing the id over the start without truncating would leave a
  // tail. Nobody holds the file, so its mere existence must not refuse the taker.
  WriteFile(path, "4194303999\nrestos de otra ejecución\n");
  auto lock = LockFile(path);
  ASSERT_TRUE(lock) << lock.error().Message();
  EXPECT_EQ(ReadFile(path), ownPid());
}

TEST(LockFiles, CreatedOwnerOnlyAndKeptAfterRelease) {
  TempDir dir;
  std::string path = dir.File("lock");
  {
    auto lock = LockFile(path);
    ASSERT_TRUE(lock) << lock.error().Message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type but keeps setuid, setgid and sticky: 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // Releasing closes the file; it never deletes it.
  EXPECT_TRUE(Exists(path));
  auto again = LockFile(path);
  EXPECT_TRUE(again) << again.error().Message();
}

TEST(LockFiles, CloseReleasesAtOnce) {
  TempDir dir;
  std::string path = dir.File("lock");
  auto lock = LockFile(path);
  ASSERT_TRUE(lock);
  // `lock` is still in scope, so the release seen below comes from this call and not from the
  // destructor.
  lock->Close();
  EXPECT_FALSE(lock->Held());
  EXPECT_TRUE(LockFile(path));
}

TEST(LockFiles, UnopenableFileIsReportedWithThePath) {
  TempDir dir;
  std::string path = dir.File("no-existe/lock");
  auto lock = LockFile(path);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().Is(kErrAlreadyRunning));
  EXPECT_EQ(lock.error().Message(),
            "abriendo bloqueo " + path + ": open " + path + ": no such file or directory");
}

TEST(LockFiles, SymbolicLinkIsNotFollowed) {
  TempDir dir;
  std::string target = dir.File("importante");
  WriteFile(target, "no tocar\n");
  std::string path = dir.File(".velandra.lock");
  // The target exists and could be opened, so following the link would succeed and replace its
  // text with a process id.
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  auto lock = LockFile(path);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().Message(),
            "abriendo bloqueo " + path + ": open " + path + ": too many levels of symbolic links");
  EXPECT_EQ(ReadFile(target), "no tocar\n");
}

TEST(LockFiles, LinkedOnlyWhileThePathNamesTheHeldFile) {
  struct Case {
    const char* Name;
    // What happens to the lock file's path while the lock is held.
    void (*Change)(const std::string& path);
    bool Linked;
  };
  const Case cases[] = {
      {"sin cambios", [](const std::string&) {}, true},
      {"borrado", [](const std::string& path) { ::unlink(path.c_str()); }, false},
      {"reemplazado",
       [](const std::string& path) {
         ::unlink(path.c_str());
         // A file exists at the path again, so Linked() has to tell which file it is, not just
         // that there is one.
         WriteFile(path, "otro\n");
       },
       false},
      {"directorio borrado",
       [](const std::string& path) {
         std::filesystem::remove_all(std::filesystem::path(path).parent_path());
       },
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("d"));
    std::string path = dir.File("d/lock");
    auto lock = LockFile(path);
    ASSERT_TRUE(lock) << lock.error().Message();
    c.Change(path);
    EXPECT_EQ(lock->Linked(), c.Linked) << c.Name;
    // A lock that is no longer linked guards nothing: the path can be taken.
    std::filesystem::create_directory(dir.File("d"));
    // Negated, a refusal reads true: with the path unchanged the held lock refuses, matching
    // Linked true; once deleted, a new file is made and taken, matching false.
    EXPECT_EQ(!LockFile(path), c.Linked) << c.Name;
  }
}

// A directory is claimed by its path and role, whatever is removed: a second
// claim fails with the lock file's words until the first is let go; a link
// to the directory is the same directory; another role is another claim.
TEST(DirClaims, HeldClaimRefusesTheSamePathThroughAnySpellingUntilReleased) {
  TempDir dir;
  const std::string out = dir.File("salida");
  std::filesystem::create_directories(out);
  const std::string lock = out + "/.velandra.lock";
  auto first = ClaimDir("salida", out, lock);
  ASSERT_TRUE(first) << first.error().Message();

  std::filesystem::create_directory_symlink(out, dir.File("enlace"));
  for (const std::string& spelling : {out, dir.File("enlace"), out + "/."}) {
    auto second = ClaimDir("salida", spelling, lock);
    ASSERT_FALSE(second) << spelling;
    EXPECT_TRUE(second.error().Is(kErrAlreadyRunning)) << second.error().Message();
    EXPECT_EQ(second.error().Message(),
              "otra instancia de velandra ya está en ejecución (" + lock + ")");
  }
  EXPECT_TRUE(ClaimDir("estado", out, out + "/lock"));
  // Granted although the lock path is the same and the directory does not exist: the claim goes by
  // the directory.
  EXPECT_TRUE(ClaimDir("salida", dir.File("otra"), lock));

  // Removing the directory takes nothing away.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  EXPECT_FALSE(ClaimDir("salida", out, lock));

  first->Close();
  EXPECT_TRUE(ClaimDir("salida", out, lock));
}

}  // namespace
}  // namespace velandra::outdir
