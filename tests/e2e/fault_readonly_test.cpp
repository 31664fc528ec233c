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

namespace velandra::e2e::fault {
namespace {

constexpr const char* kImageFailed = "msg=\"fallo al generar gráfica\"";

// The inode of each image: an atomic replacement always brings a new one.
std::map<std::string, ino_t> Inodes(const std::string& dir) {
  std::map<std::string, ino_t> out;
  for (const std::string& name : Images(dir)) {
    struct stat st {};
    if (::stat((dir + "/" + name).c_str(), &st) == 0) out[name] = st.st_ino;
  }
  return out;
}

bool AllReplaced(const std::map<std::string, ino_t>& before, const std::string& dir) {
  std::map<std::string, ino_t> now = Inodes(dir);
  for (const auto& [name, ino] : before) {
    auto it = now.find(name);
    if (it == now.end() || it->second == ino) return false;
  }
  return true;
}

// As root, permissions bind only an unprivileged user: the service runs as
// "nobody" on directories that it owns.
std::optional<User> ServiceUser(const Dirs& d, std::string* why) {
  if (::geteuid() != 0) return std::nullopt;
  std::optional<User> user = Nobody();
  if (!user) {
    *why = "no existe el usuario nobody";
    return std::nullopt;
  }
  bool ok = ::chmod(d.root.path().c_str(), 0755) == 0;
  for (const std::string& dir : {d.out, d.state}) {
    ok = ok && ::mkdir(dir.c_str(), 0755) == 0 && ::chown(dir.c_str(), user->uid, user->gid) == 0;
  }
  if (!ok) *why = "no se pudieron preparar los directorios para nobody";
  return user;
}

void ExpectImageFailureRecords(const std::string& log, size_t atLeast) {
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
  SKIP_WITHOUT_SQLITE3_SHELL();
  Dirs d;
  std::string why;
  std::optional<User> user = ServiceUser(d, &why);
  if (!why.empty()) GTEST_SKIP() << why;
  Service svc(Launch{FastArgs(d), d.file("stderr.log"), {}, user});
  ASSERT_TRUE(svc.started());
  bool drew = svc.awaitLog("msg=\"gráficas iniciales generadas\"", 60s);
  if (std::optional<int> st = svc.exitStatus(0ms); st == 126 || st == 127) {
    GTEST_SKIP() << "el usuario nobody no puede ejecutar " << VELANDRA_BINARY;
  }
  ASSERT_TRUE(drew) << svc.log();
  std::map<std::string, std::string> old;
  for (const std::string& name : Images(d.out)) old[name] = ReadFile(d.out + "/" + name);
  ASSERT_FALSE(old.empty());

  ASSERT_EQ(::chmod(d.out.c_str(), 0555), 0);
  int64_t samples = SampleCount(d.db);
  // Two whole passes that meet the read-only directory.
  ASSERT_TRUE(svc.awaitLog("level=ERROR msg=\"renderizado con errores\"", 30s, 2)) << svc.log();
  ASSERT_TRUE(svc.await([&] { return SampleCount(d.db) > samples + 4; }, 30s)) << svc.log();
  std::string log = svc.log();
  ExpectImageFailureRecords(log, old.size());
  EXPECT_EQ(log.find("fallo al guardar muestras"), std::string::npos) << log;
  for (const auto& [name, bytes] : old) {
    std::string now = ReadFile(d.out + "/" + name);
    EXPECT_EQ(now, bytes) << name << " changed while read-only";
    EXPECT_EQ(PngProblem(now), "") << name;
  }
  EXPECT_TRUE(TempImages(d.out).empty());

  std::map<std::string, ino_t> readOnly = Inodes(d.out);
  ASSERT_EQ(::chmod(d.out.c_str(), 0755), 0);
  ASSERT_TRUE(svc.await([&] { return AllReplaced(readOnly, d.out); }, 30s)) << svc.log();
  size_t failures = Count(svc.log(), kImageFailed);
  // One more full pass, and not one failure in it.
  std::map<std::string, ino_t> returned = Inodes(d.out);
  ASSERT_TRUE(svc.await([&] { return AllReplaced(returned, d.out); }, 30s)) << svc.log();
  EXPECT_EQ(Count(svc.log(), kImageFailed), failures) << svc.log();
  for (const std::string& name : Images(d.out)) {
    EXPECT_EQ(PngProblem(ReadFile(d.out + "/" + name)), "") << name;
  }

  svc.signal(SIGTERM);
  EXPECT_EQ(svc.exitStatus(), 0) << svc.log();
}

}  // namespace
}  // namespace velandra::e2e::fault
