// Network namespaces for tests that need the real kernel: the calling thread
// moved into a fresh namespace of its own, or a named one ("ip netns add")
// that a child process is started in. Both go away with everything in them.
//
//   support::FreshNetns here;                     // this thread, until the end of scope
//   if (!here.Failure().empty()) GTEST_SKIP() << here.Failure();
//   ASSERT_TRUE(support::Ip("link add vla0 type veth peer name vlb0"));
//
//   support::NamedNetns ns("vlnd-watch");
//   ASSERT_TRUE(ns.Ip("link set lo up"));
//   support::Process svc({.Args = args, .Prefix = ns.Exec()});
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace velandra::support {

// Empty when this test can make network namespaces (root, and ip(8) on
// PATH); else why not, to skip with.
std::string NetnsUnavailable();

// Runs ip(8) with `args` (words split on blanks) in the calling thread's
// namespaces; true on exit status 0.
bool Ip(std::string_view args);

// A tag that no other test of this run and no concurrent run uses, short
// enough for interface names: the process id and a serial number.
std::string UniqueTag();

// Moves the calling thread into a new network namespace with loopback up, and
// into a private mount namespace holding a sysfs of the new network namespace;
// moves it back on destruction. Threads started meanwhile inherit the
// namespaces; they must be joined before destruction.
class FreshNetns {
 public:
  FreshNetns();
  ~FreshNetns();
  FreshNetns(const FreshNetns&) = delete;
  FreshNetns& operator=(const FreshNetns&) = delete;

  // Empty when the namespace is in place; else why not.
  const std::string& Failure() const { return failure_; }
  // The class/net directory of the namespace's own sysfs; empty when it could
  // not be mounted (SysfsFailure() says why).
  const std::string& SysfsNet() const { return sysfsNet_; }
  const std::string& SysfsFailure() const { return sysfsFailure_; }

 private:
  std::string failure_;
  std::string sysfsFailure_;
  std::string mountDir_;
  std::string sysfsNet_;
  int oldNet_ = -1;
  int oldMnt_ = -1;
  bool mounted_ = false;
};

// A named network namespace with loopback up, deleted on destruction.
class NamedNetns {
 public:
  explicit NamedNetns(std::string name);
  ~NamedNetns();
  NamedNetns(const NamedNetns&) = delete;
  NamedNetns& operator=(const NamedNetns&) = delete;

  // Whether it was made.
  bool Ok() const { return ok_; }
  const std::string& Name() const { return name_; }
  // Runs ip(8) on this namespace ("ip -n NAME ..."); true on exit status 0.
  bool Ip(std::string_view args) const;
  // Runs `argv` inside the namespace to its end.
  Outcome Run(std::vector<std::string> argv) const;
  // The prefix that starts a program inside the namespace.
  std::vector<std::string> Exec() const { return {"ip", "netns", "exec", name_}; }
  // The kernel's index of `dev` in the namespace, or empty.
  std::string Index(const std::string& dev) const;
  // The namespace's file, to join with setns(2).
  std::string File() const { return "/var/run/netns/" + name_; }

 private:
  std::string name_;
  bool ok_ = false;
};

}  // namespace velandra::support
