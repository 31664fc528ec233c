// Shared pieces of the fault tests: the service's directories and fast
// options, the history database seen through a connection of the test's own, whole-image
// checks and a small tmpfs. Every wait is bounded in time.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace velandra::e2e {

using namespace std::chrono_literals;

// A scratch directory holding the service's output and state directories.
struct Dirs {
  support::TempDir Root;
  std::string Out = Root.File("salida");
  std::string State = Root.File("estado");
  std::string Db = State + "/history.sqlite3";
  std::string File(const std::string& name) const { return Root.File(name); }
};

// Short periods, so that faults show within seconds: a sample every second,
// a rendering pass every two.
std::vector<std::string> FastArgs(const Dirs& d);

// How long a look into the database waits for the service's lock.
inline constexpr int kBusyMs = 20000;

// The rows of `sql` on `db` as the sqlite3 shell prints them; a failure fails the test.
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

// A connection of the test's own that holds the database's write lock
// (BEGIN IMMEDIATE) from construction until Release() or destruction.
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::string& db);
  ~WriteLockHolder();
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

  // Whether the transaction was opened within the busy limit.
  bool Held() const { return held_; }
  // Rolls back and closes; true when the rollback went through.
  bool Release();

 private:
  std::unique_ptr<support::Db> conn_;
  bool held_ = false;
};

// Reads and decodes, on a thread of its own, every image that appears in
// `dir` until stopped, and records each one that is not whole.
class ImageReader {
 public:
  explicit ImageReader(std::string dir);
  ~ImageReader();
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  void Stop();
  size_t Decoded() const { return decoded_; }
  std::vector<std::string> Problems() const;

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
// on destruction; `Error()` tells why mounting failed.
class Tmpfs {
 public:
  Tmpfs(std::string path, uint64_t size);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

// Writes zeros to `path` until the file system is full; returns the bytes written.
uint64_t FillUp(const std::string& path);

}  // namespace velandra::e2e
