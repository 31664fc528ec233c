// A fresh network namespace for the calling thread, with a sysfs of its own,
// and the `ip` tool run inside it.
#pragma once

#include <string>
#include <vector>

namespace velandra::collector::testing {

// Runs `ip` with `args` in the calling thread's namespaces; true on exit status 0.
bool runIp(const std::vector<std::string>& args);

// Whether `ip` can be run at all; else a reason to skip.
std::string ipMissingReason();

// Moves the calling thread into a new network namespace and a private mount
// namespace holding a sysfs of the new network namespace; moves it back on
// destruction. Threads started meanwhile inherit the namespaces; they must be
// joined before destruction.
class FreshNetns {
 public:
  FreshNetns();
  ~FreshNetns();
  FreshNetns(const FreshNetns&) = delete;
  FreshNetns& operator=(const FreshNetns&) = delete;

  // Empty when the namespace is in place; else why not.
  const std::string& failure() const { return failure_; }
  // The class/net directory of the namespace's own sysfs; empty when it could
  // not be mounted (sysfsFailure() says why).
  const std::string& sysfsNet() const { return sysfs_net_; }
  const std::string& sysfsFailure() const { return sysfs_failure_; }

 private:
  std::string failure_;
  std::string sysfs_failure_;
  std::string mount_dir_;
  std::string sysfs_net_;
  int old_net_ = -1;
  int old_mnt_ = -1;
  bool mounted_ = false;
};

}  // namespace velandra::collector::testing
