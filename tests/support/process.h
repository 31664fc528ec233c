// Child processes for tests: the binary under test or any program on PATH,
// with its output captured, its environment and user chosen, and every wait
// bounded in time. A child is killed and reaped on every path.
//
//   support::Process svc({.Args = {"-o", dir.File("salida"), "-t", "2s"}});
//   ASSERT_TRUE(svc.WaitForErr("msg=\"velandra iniciado\"")) << svc.Err();
//   svc.Signal(SIGTERM);
//   EXPECT_EQ(svc.ExitStatus(), 0) << svc.Err();
//
//   support::Outcome o = support::RunBinary({"-h"});   // to its end
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace velandra::support {

using namespace std::chrono_literals;

// The path of the binary under test.
std::string BinaryPath();

struct User {
  uid_t UID = 0;
  gid_t GID = 0;
};

// The unprivileged account "nobody", when the host has one.
std::optional<User> Nobody();

struct Launch {
  // The arguments after the program's name.
  std::vector<std::string> Args{};
  // Found on PATH when it holds no slash.
  std::string Program = BinaryPath();
  // A command that runs the program, such as {"ip", "netns", "exec", "NAME"}.
  std::vector<std::string> Prefix{};
  // Where the child starts; the test's own directory when empty.
  std::string Cwd{};
  // "NAME=VALUE" entries that replace or extend the test's environment;
  // ASAN_OPTIONS is added to rather than replaced.
  std::vector<std::string> Env{};
  // Run as this user instead of the test's own.
  std::optional<User> As{};
  // Standard error goes to this file instead of a pipe the test reads.
  std::string ErrFile{};
  // Standard error starts closed.
  bool CloseStderr = false;
};

// The exit status 126 when the child could not take the user it was given,
// 127 when the program could not be run.
inline constexpr int kCannotSwitchUser = 126;
inline constexpr int kCannotRun = 127;

struct Outcome {
  // The exit status, or -1 when a signal ended the process.
  int Status = -1;
  // The signal that ended the process, or 0.
  int Signal = 0;
  // Whether it was still running at the limit and had to be killed.
  bool Killed = false;
  std::string Out;
  std::string Err;
};

class Process {
 public:
  // Starts the child; a failure to start fails the test and leaves Started() false.
  explicit Process(Launch launch);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Reaps the child when it has ended; false from then on.
  bool Running();

  // What the child has written so far.
  std::string Out() const;
  std::string Err() const;

  // Polls `ready` every 20 ms for at most `limit`, or until the child ends.
  template <typename Pred>
  bool Await(Pred ready, std::chrono::milliseconds limit) {
    WaitUntil([&] { return ready() || !Running(); }, limit);
    return ready();
  }
  // Until standard error holds `text` at least `times` times.
  bool WaitForErr(std::string_view text, std::chrono::milliseconds limit = 30s, size_t times = 1);

  void Signal(int sig);
  // SIGKILL, then reap.
  void Kill();
  // Stops reading standard error: the child's later writes there find no reader.
  void CloseStderr();

  // The exit status once the child has ended by itself within `limit`; none
  // when it is still running (it is left so) or a signal ended it.
  std::optional<int> ExitStatus(std::chrono::milliseconds limit = 40s);
  // Waits up to `limit` for the end, killing the child after it.
  Outcome Wait(std::chrono::milliseconds limit = 40s);

 private:
  void start(const Launch& launch);
  void pump();
  void stopPumping();

  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string errFile_;

  // Both pipes are drained by a thread of their own, so that a chatty child
  // never blocks on a full pipe while the test looks elsewhere.
  mutable std::mutex mu_;
  std::condition_variable closed_;
  int outFd_ = -1;
  int errFd_ = -1;
  bool closeErr_ = false;
  bool stop_ = false;
  std::string out_;
  std::string err_;
  std::thread pumper_;
};

// Runs `launch` to its end, killing it after `limit`. Inside a TEST, call it
// as support::Run: testing::Test has a Run of its own.
Outcome Run(Launch launch, std::chrono::milliseconds limit = 60s);
// Runs the binary under test with `args` to its end; a run cut at `limit` fails the test.
Outcome RunBinary(std::vector<std::string> args, std::chrono::milliseconds limit = 60s);
// Runs a program found on PATH (argv[0]) to its end, killing it after `limit`.
Outcome RunCommand(std::vector<std::string> argv, std::chrono::milliseconds limit = 60s);
// Whether `name` is an executable on PATH, or at `name` itself when it holds a slash.
bool HaveCommand(const std::string& name);

// The exit status of a forked child `pid`, waiting at most `limit`; -1 when it
// did not exit by itself (it is then killed and reaped).
int Reap(pid_t pid, std::chrono::milliseconds limit = 60s);

}  // namespace velandra::support
