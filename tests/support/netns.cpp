#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace velandra::support {
namespace {

std::string sysError(const std::string& op) { return op + ": " + std::strerror(errno); }

std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

bool ipSucceeds(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  return RunCommand(std::move(args)).Status == 0;
}

}  // namespace

std::string NetnsUnavailable() {
  if (::geteuid() != 0) return "network namespaces need root";
  if (!HaveCommand("ip")) return "the ip tool (iproute2) is not available";
  return "";
}

bool Ip(std::string_view args) { return ipSucceeds(words(args)); }

std::string UniqueTag() {
  static std::atomic<int> serial{0};
  return std::to_string(::getpid() % 100000) + "-" + std::to_string(serial++);
}

FreshNetns::FreshNetns() {
  if (::geteuid() != 0) {
    failure_ = "needs root to create network namespaces";
    return;
  }
  oldNet_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  oldMnt_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (oldNet_ < 0 || oldMnt_ < 0) {
    failure_ = sysError("open /proc/thread-self/ns");
    return;
  }
  if (::unshare(CLONE_NEWNET) < 0) {
    failure_ = sysError("unshare(CLONE_NEWNET)");
    return;
  }
  Ip("link set lo up");
  // sysfs shows the devices of the namespace that mounts it, hence a mount
  // namespace of our own for a sysfs of the new network namespace.
  std::string pattern = (std::filesystem::temp_directory_path() / "velandra-sysfs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    sysfsFailure_ = sysError("mkdtemp");
    return;
  }
  mountDir_ = pattern;
  if (::unshare(CLONE_NEWNS) < 0) {
    sysfsFailure_ = sysError("unshare(CLONE_NEWNS)");
    return;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
      ::mount("sysfs", mountDir_.c_str(), "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) < 0) {
    sysfsFailure_ = sysError("mount sysfs");
    return;
  }
  mounted_ = true;
  sysfsNet_ = mountDir_ + "/class/net";
}

FreshNetns::~FreshNetns() {
  if (mounted_) ::umount2(mountDir_.c_str(), MNT_DETACH);
  if (oldMnt_ >= 0) {
    ::setns(oldMnt_, CLONE_NEWNS);
    ::close(oldMnt_);
  }
  // Leaving drops the last reference: the namespace and its links go away.
  if (oldNet_ >= 0) {
    ::setns(oldNet_, CLONE_NEWNET);
    ::close(oldNet_);
  }
  if (!mountDir_.empty()) ::rmdir(mountDir_.c_str());
}

NamedNetns::NamedNetns(std::string name) : name_(std::move(name)) {
  ok_ = ipSucceeds({"netns", "add", name_}) && Ip("link set lo up");
}

NamedNetns::~NamedNetns() { ipSucceeds({"netns", "del", name_}); }

bool NamedNetns::Ip(std::string_view args) const {
  std::vector<std::string> all = {"-n", name_};
  for (std::string& w : words(args)) all.push_back(std::move(w));
  return ipSucceeds(std::move(all));
}

Outcome NamedNetns::Run(std::vector<std::string> argv) const {
  std::vector<std::string> all = Exec();
  all.insert(all.end(), argv.begin(), argv.end());
  return RunCommand(std::move(all));
}

std::string NamedNetns::Index(const std::string& dev) const {
  Outcome o = Run({"cat", "/sys/class/net/" + dev + "/ifindex"});
  if (o.Status != 0) return "";
  while (!o.Out.empty() && (o.Out.back() == '\n' || o.Out.back() == ' ')) o.Out.pop_back();
  return o.Out;
}

}  // namespace velandra::support
