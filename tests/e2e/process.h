// Runs the real velandra binary for end-to-end tests: arguments in, standard
// output and error, exit status and signals out. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velandra::e2e {

// The path of the binary under test.
std::string BinaryPath();

struct Outcome {
  // The exit status, or -1 when the process was ended by a signal.
  int status = -1;
  // The signal that ended the process, or 0.
  int signal = 0;
  std::string out;
  std::string err;
};

// A started binary. The destructor kills and reaps it if still running.
class Process {
 public:
  // Starts the binary with `args` (the program name is added) in `cwd`, or in
  // the test's working directory when empty; with `close_stderr` the binary
  // starts with descriptor 2 closed. Fails the test on error.
  explicit Process(const std::vector<std::string>& args, const std::string& cwd = "",
                   bool close_stderr = false);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads output until standard error holds `text` or `limit` passes.
  bool WaitForStderr(std::string_view text, std::chrono::milliseconds limit);
  void Signal(int sig);
  // Stops reading standard error; the binary's later writes there find no reader.
  void CloseStderr();
  // Waits up to `limit` for the exit, then kills the process; `killed` says whether it had to.
  Outcome Wait(std::chrono::milliseconds limit, bool* killed = nullptr);

  pid_t pid() const { return pid_; }
  const std::string& err() const { return err_; }

 private:
  // Drains the pipes for up to `limit`; false once both are closed.
  bool pump(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  bool reaped_ = false;
};

// Runs the binary to its end, for at most `limit`.
Outcome RunBinary(const std::vector<std::string>& args,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));

// A fresh directory under the temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The lines of `text`, without their line feeds.
std::vector<std::string> Lines(std::string_view text);

}  // namespace velandra::e2e
