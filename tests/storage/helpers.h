// Shared fixtures of the store tests: temporary directories, direct SQL on a
// database file, intervals, and a look at the store's caches.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/time.h"
#include "sampler/interval.h"
#include "storage/store.h"

namespace velandra::storage {

// A fresh directory, removed with its contents at the end of the test.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A connection of the test's own, beside the store's.
class RawDb {
 public:
  explicit RawDb(const std::string& path);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql);
  int64_t integer(const std::string& sql);
  std::string text(const std::string& sql);
  // Every row of a query, each column as text ("NULL" for null, hex for blobs).
  std::vector<std::vector<std::string>> rows(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

// Every row of every velandra table, as text, for comparing whole states.
std::string contents(const std::string& path);

// The store's caches, as a test may inspect them.
struct StoreTestPeer {
  static const std::unordered_map<std::string, Iface>& ifaces(Store& s) { return s.ifaces_; }
  static const std::unordered_set<std::string>& bases(Store& s) { return s.bases_; }
  static const std::unordered_map<int64_t, int64_t>& lastEnd(Store& s) { return s.lastEnd_; }
};

base::ContextPtr bg();

// Opens the store at `path` and fails the test when that fails.
std::unique_ptr<Store> mustOpen(const std::string& path);

// A fixed instant well away from bucket boundaries' surprises: 2025-03-01 10:00:00 UTC.
inline constexpr int64_t kT0 = 1740823200;
inline base::Time at(int64_t unixSeconds, int64_t extraNanos = 0) {
  return base::from_unix_seconds(unixSeconds) + base::Duration(extraNanos);
}

// An interval of `name` over [start, end] with both directions valid and
// Elapsed equal to the wall span.
sampler::Interval interval(const std::string& name, base::Time start, base::Time end,
                           uint64_t rx = 1000, uint64_t tx = 2000);

// A store opened on a fresh file for each test.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("history.sqlite3");
    store_ = mustOpen(path_);
    ASSERT_TRUE(store_);
  }

  // Registers `name` with an empty step and returns its id.
  int64_t add(const std::string& name) {
    EXPECT_TRUE(store_->Commit(bg(), at(kT0), {name}, {}));
    return StoreTestPeer::ifaces(*store_).at(name).ID;
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<Store> store_;
};

}  // namespace velandra::storage
