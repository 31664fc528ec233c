#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace velandra::collector::testing {
namespace {

std::string sysError(const std::string& op) { return op + ": " + std::strerror(errno); }

int spawnIp(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "ip", &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool runIp(const std::vector<std::string>& args) { return spawnIp(args) == 0; }

std::string ipMissingReason() {
  if (spawnIp({"-V"}) != 0) return "the ip tool (iproute2) is not available";
  return "";
}

FreshNetns::FreshNetns() {
  if (::geteuid() != 0) {
    failure_ = "needs root to create network namespaces";
    return;
  }
  old_net_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  old_mnt_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (old_net_ < 0 || old_mnt_ < 0) {
    failure_ = sysError("open /proc/thread-self/ns");
    return;
  }
  if (::unshare(CLONE_NEWNET) < 0) {
    failure_ = sysError("unshare(CLONE_NEWNET)");
    return;
  }
  runIp({"link", "set", "lo", "up"});
  // sysfs shows the devices of the namespace that mounts it, hence a mount
  // namespace of our own for a sysfs of the new network namespace.
  std::string pattern = (std::filesystem::temp_directory_path() / "velandra-sysfs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    sysfs_failure_ = sysError("mkdtemp");
    return;
  }
  mount_dir_ = pattern;
  if (::unshare(CLONE_NEWNS) < 0) {
    sysfs_failure_ = sysError("unshare(CLONE_NEWNS)");
    return;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
      ::mount("sysfs", mount_dir_.c_str(), "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) <
          0) {
    sysfs_failure_ = sysError("mount sysfs");
    return;
  }
  mounted_ = true;
  sysfs_net_ = mount_dir_ + "/class/net";
}

FreshNetns::~FreshNetns() {
  if (mounted_) ::umount2(mount_dir_.c_str(), MNT_DETACH);
  if (old_mnt_ >= 0) {
    ::setns(old_mnt_, CLONE_NEWNS);
    ::close(old_mnt_);
  }
  // Leaving drops the last reference: the namespace and its links go away.
  if (old_net_ >= 0) {
    ::setns(old_net_, CLONE_NEWNET);
    ::close(old_net_);
  }
  if (!mount_dir_.empty()) ::rmdir(mount_dir_.c_str());
}

}  // namespace velandra::collector::testing
