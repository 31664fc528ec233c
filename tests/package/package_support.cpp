#include "package_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace velandra::package {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

Ran Shell(const std::string& command) {
  TempDir dir;
  std::string out = dir.Path() + "/out";
  std::string err = dir.Path() + "/err";
  std::string line = "(" + command + ") >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
  int raw = std::system(line.c_str());
  Ran ran;
  if (raw != -1 && WIFEXITED(raw)) ran.status = WEXITSTATUS(raw);
  ran.out = ReadFile(out);
  ran.err = ReadFile(err);
  return ran;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Have(const std::string& program) { return Shell("command -v " + Quote(program)).status == 0; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Child::Child(const std::vector<std::string>& argv, const std::string& errPath) {
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (std::string& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Child::Signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

int Child::Wait(std::chrono::milliseconds limit) {
  constexpr auto kPoll = std::chrono::milliseconds(20);
  for (auto waited = std::chrono::milliseconds(0); running() && waited < limit; waited += kPoll) {
    std::this_thread::sleep_for(kPoll);
  }
  if (running() || !WIFEXITED(status_)) return -1;
  return WEXITSTATUS(status_);
}

bool Child::running() {
  if (pid_ <= 0 || reaped_) return false;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path() / "velandra-pkg-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void PackageTest::SetUp() {
  if (!Have("dpkg-deb") || !Have("dpkg-parsechangelog")) {
    GTEST_SKIP() << "dpkg-dev no está instalado";
  }
  std::string changelog = std::string(VELANDRA_SOURCE_DIR) + "/debian/changelog";
  std::string version = trimmed(Shell("dpkg-parsechangelog -S Version -l " + Quote(changelog)).out);
  std::string arch = trimmed(Shell("dpkg-architecture -qDEB_HOST_ARCH").out);
  deb_ = std::string(VELANDRA_DEB_DIR) + "/velandra_" + version + "_" + arch + ".deb";
  if (!std::filesystem::exists(deb_)) {
    GTEST_SKIP() << "no hay paquete en " << deb_ << " (faltan debhelper o dpkg-buildpackage)";
  }
  Ran x = Shell("dpkg-deb -x " + Quote(deb_) + " " + Quote(Root()) + " && dpkg-deb -e " +
                Quote(deb_) + " " + Quote(Control()));
  ASSERT_EQ(x.status, 0) << x.err;
}

}  // namespace velandra::package
