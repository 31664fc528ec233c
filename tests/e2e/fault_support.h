// Shared pieces of the fault tests: the real binary as a child process (with
// extra environment, or as another user), its log, the history database seen
// through the sqlite3 shell, whole-image checks and a small tmpfs. Every wait
// is bounded in time; every child is killed and reaped on every path.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process.h"

namespace velandra::e2e::fault {

using namespace std::chrono_literals;

// A scratch directory holding the service's output and state directories.
struct Dirs {
  TempDir root;
  std::string out = root.path() + "/salida";
  std::string state = root.path() + "/estado";
  std::string db = state + "/history.sqlite3";
  std::string file(const std::string& name) const { return root.path() + "/" + name; }
};

// Short periods, so that faults show within seconds: a sample every second,
// a rendering pass every two.
std::vector<std::string> FastArgs(const Dirs& d);

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The unprivileged account "nobody", when the host has one.
std::optional<User> Nobody();

struct Launch {
  std::vector<std::string> args;
  // Standard error of the child goes to this file.
  std::string errPath;
  // "NAME=VALUE" entries that replace or extend the test's environment.
  std::vector<std::string> env;
  // Run the binary as this user instead of the test's own.
  std::optional<User> user;
};

// The binary under test.
class Service {
 public:
  explicit Service(const Launch& launch);
  Service(std::vector<std::string> args, std::string errPath)
      : Service(Launch{std::move(args), std::move(errPath), {}, std::nullopt}) {}
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string log() const;
  bool running();

  // Polls `ready` every 20 ms for at most `limit`, or until the process ends.
  template <typename Pred>
  bool await(Pred ready, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      if (!running()) return ready();
      std::this_thread::sleep_for(20ms);
    }
    return ready();
  }
  // Until the log holds `text` at least `times` times.
  bool awaitLog(std::string_view text, std::chrono::milliseconds limit = 30s, size_t times = 1);

  void signal(int sig);
  // SIGKILL, then reap.
  void kill();
  // The exit status once the process has ended by itself within `limit`.
  std::optional<int> exitStatus(std::chrono::milliseconds limit = 40s);

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string errPath_;
};

// How many times `needle` occurs in `text`.
size_t Count(std::string_view text, std::string_view needle);
// The lines of `text` that hold `needle`.
std::vector<std::string> LinesWith(std::string_view text, std::string_view needle);

struct CommandResult {
  int status = -1;  // -1 when it did not end by itself
  std::string out;
  std::string err;
};

// Runs a program found on PATH to its end, killing it after `limit`.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit = 60s);
bool HaveCommand(const std::string& name);

// The database is examined through the sqlite3 shell; without it a test skips.
#define SKIP_WITHOUT_SQLITE3_SHELL() \
  if (!::velandra::e2e::fault::HaveCommand("sqlite3")) GTEST_SKIP() << "falta la orden sqlite3"

// The output of the sqlite3 shell running `sql` on `db`, without the final
// line feed; a failure of the shell fails the test.
std::string Sql(const std::string& db, const std::string& sql);
// The same without failing the test, for polling: none while the database
// does not exist or the query fails (for instance before the schema is made).
std::optional<std::string> TrySql(const std::string& db, const std::string& sql);
std::string QuickCheck(const std::string& db);
// The number of stored samples; -1 while it cannot be read.
int64_t SampleCount(const std::string& db);
// Pairs of samples of one interface that overlap in time: a later sample that
// starts before an earlier one ends.
int64_t OverlappingSamples(const std::string& db);
// Interfaces and levels whose buckets do not add up to the bytes of the
// stored samples: a commit that was written only in part.
int64_t UnbalancedAggregates(const std::string& db);

// A sqlite3 shell that holds the database's write lock (BEGIN IMMEDIATE)
// from construction until release() or destruction.
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::string& db);
  ~WriteLockHolder();
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

  // Whether the shell reported the transaction open within the time limit.
  bool held() const { return held_; }
  // Rolls back and ends the shell; true when it ended cleanly.
  bool release();

 private:
  bool readUntil(std::string_view marker, std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string got_;
  bool held_ = false;
};

// Empty when `bytes` is a whole PNG of 1200 x 450 that decodes; else what is wrong.
std::string PngProblem(const std::string& bytes);
std::string ReadFile(const std::string& path);
// The image files of `dir` (visible names ending in ".png").
std::vector<std::string> Images(const std::string& dir);
// Leftover temporary images of `dir` (".velandra-tmp-*.png").
std::vector<std::string> TempImages(const std::string& dir);

// Reads and decodes, on a thread of its own, every image that appears in
// `dir` until stopped, and records each one that is not whole.
class ImageReader {
 public:
  explicit ImageReader(std::string dir);
  ~ImageReader();
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  void stop();
  size_t decoded() const { return decoded_; }
  std::vector<std::string> problems() const;

 private:
  void poll();

  std::string dir_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> decoded_{0};
  mutable std::mutex mu_;
  std::vector<std::string> problems_;
  std::jthread thread_;
};

// A tmpfs of `size` bytes mounted on the existing directory `path`, unmounted
// on destruction; `error()` tells why mounting failed.
class Tmpfs {
 public:
  Tmpfs(std::string path, uint64_t size);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

// Writes zeros to `path` until the file system is full; returns the bytes written.
uint64_t FillUp(const std::string& path);

}  // namespace velandra::e2e::fault
