// The output directory turned read-only under a running service, and
// writable again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>

#include "fault_support.h"
#include "support/files.h"
#include "support/png.h"
#include "support/process.h"

namespace velandra::e2e {
namespace {

using support::Count;
using support::Images;
using support::LinesWith;
using support::Nobody;
using support::PNGProblem;
using support::Process;
using support::ReadFile;
using support::TempImages;
using support::User;

constexpr const char* kImageFailed = "msg=\"fallo al generar gráfica\"";

// The inode of each image: an atomic replacement always brings a new one.
std::map<std::string, ino_t> inodes(const std::string& dir) {
  std::map<std::string, ino_t> out;
  for (const std::string& name : Images(dir)) {
    struct stat st {};
    if (::stat((dir + "/" + name).c_str(), &st) == 0) out[name] = st.st_ino;
  }
  return out;
}

bool allReplaced(const std::map<std::string, ino_t>& before, const std::string& dir) {
  std::map<std::string, ino_t> now = inodes(dir);
  for (const auto& [name, ino] : before) {
    auto it = now.find(name);
    if (it == now.end() || it->second == ino) return false;
  }
  return true;
}

// As root, permissions bind only an unprivileged user: the service runs as
// "nobody" on directories that it owns.
std::optional<User> serviceUser(const Dirs& d, std::string* why) {
  if (::geteuid() != 0) return std::nullopt;
  std::optional<User> user = Nobody();
  if (!user) {
    *why = "no existe el usuario nobody";
    return std::nullopt;
  }
  bool ok = ::chmod(d.Root.Path().c_str(), 0755) == 0;
  for (const std::string& dir : {d.Out, d.State}) {
    ok = ok && ::mkdir(dir.c_str(), 0755) == 0 && ::chown(dir.c_str(), user->UID, user->GID) == 0;
  }
  if (!ok) *why = "no se pudieron preparar los directorios para nobody";
  return user;
}

void expectImageFailureRecords(const std::string& log, size_t atLeast) {
  std::vector<std::string> failed = LinesWith(log, kImageFailed);
  EXPECT_GE(failed.size(), atLeast) << log;
  const std::regex form(
      "time=\\S+ level=ERROR msg=\"fallo al generar gráfica\" if=\\S+ periodo=(dia|mes|anual) "
      "err=\".*creando temporal: .*permission denied.*\"");
  for (const std::string& line : failed) EXPECT_TRUE(std::regex_match(line, form)) << line;
}

// Must remain true: while the output directory is read-only every image
// fails with its ERROR record naming interface and view, the old images stay
// whole and unchanged, no temporary file is left, and sampling goes on; once
// it is writable again every image is replaced and the failures stop.
TEST(FaultReadOnly, ImagesFailWhileTheOutputIsReadOnlyAndReturnWhenWritable) {
  Dirs d;
  std::string why;
  std::optional<User> user = serviceUser(d, &why);
  if (!why.empty()) GTEST_SKIP() << why;
  Process svc({.Args = FastArgs(d), .As = user, .ErrFile = d.File("stderr.log")});
  ASSERT_TRUE(svc.Started());
  bool drew = svc.WaitForErr("msg=\"gráficas iniciales generadas\"", 60s);
  if (std::optional<int> st = svc.ExitStatus(0ms); st == 126 || st == 127) {
    GTEST_SKIP() << "el usuario nobody no puede ejecutar " << VELANDRA_BINARY;
  }
  ASSERT_TRUE(drew) << svc.Err();
  std::map<std::string, std::string> old;
  for (const std::string& name : Images(d.Out)) old[name] = ReadFile(d.Out + "/" + name);
  ASSERT_FALSE(old.empty());

  ASSERT_EQ(::chmod(d.Out.c_str(), 0555), 0);
  int64_t samples = SampleCount(d.Db);
  // Two whole passes that meet the read-only directory.
  ASSERT_TRUE(svc.WaitForErr("level=ERROR msg=\"renderizado con errores\"", 30s, 2)) << svc.Err();
  ASSERT_TRUE(svc.Await([&] { return SampleCount(d.Db) > samples + 4; }, 30s)) << svc.Err();
  std::string log = svc.Err();
  expectImageFailureRecords(log, old.size());
  EXPECT_EQ(log.find("fallo al guardar muestras"), std::string::npos) << log;
  for (const auto& [name, bytes] : old) {
    std::string now = ReadFile(d.Out + "/" + name);
    EXPECT_EQ(now, bytes) << name << " changed while read-only";
    EXPECT_EQ(PNGProblem(now), "") << name;
  }
  EXPECT_TRUE(TempImages(d.Out).empty());

  std::map<std::string, ino_t> readOnly = inodes(d.Out);
  ASSERT_EQ(::chmod(d.Out.c_str(), 0755), 0);
  ASSERT_TRUE(svc.Await([&] { return allReplaced(readOnly, d.Out); }, 30s)) << svc.Err();
  size_t failures = Count(svc.Err(), kImageFailed);
  // One more full pass, and not one failure in it.
  std::map<std::string, ino_t> returned = inodes(d.Out);
  ASSERT_TRUE(svc.Await([&] { return allReplaced(returned, d.Out); }, 30s)) << svc.Err();
  EXPECT_EQ(Count(svc.Err(), kImageFailed), failures) << svc.Err();
  for (const std::string& name : Images(d.Out)) {
    EXPECT_EQ(PNGProblem(ReadFile(d.Out + "/" + name)), "") << name;
  }

  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.ExitStatus(), 0) << svc.Err();
}

}  // namespace
}  // namespace velandra::e2e
