// Shared fixtures of the store tests: direct SQL on a database file, intervals,
// and a look at the store's caches.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/time.h"
#include "sampler/interval.h"
#include "storage/pool.h"
#include "storage/store.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace velandra::storage {

using support::TempDir;

// A connection of the test's own, beside the store's.
using RawDb = support::Db;

// Every row of every velandra table, as text, for comparing whole states.
std::string Contents(const std::string& path);

// The store's caches, as a test may inspect them.
struct StoreTestPeer {
  static const std::unordered_map<std::string, Iface>& Ifaces(Store& s) { return s.ifaces_; }
  static const std::unordered_set<std::string>& Bases(Store& s) { return s.bases_; }
  static const std::unordered_map<int64_t, int64_t>& LastEnd(Store& s) { return s.lastEnd_; }
  // A read transaction on a connection of the store's own, held as long as
  // the test keeps it.
  static base::Result<Tx> Read(Store& s) { return Tx::BeginRead(*s.db_, nullptr); }
};

base::ContextPtr Bg();

// Opens the store at `path` and fails the test when that fails.
std::unique_ptr<Store> MustOpen(const std::string& path);

// A fixed instant well away from bucket boundaries' surprises: 2025-03-01 10:00:00 UTC.
inline constexpr int64_t kT0 = 1740823200;
inline base::Time At(int64_t unixSeconds, int64_t extraNanos = 0) {
  return base::FromUnixSeconds(unixSeconds) + base::Duration(extraNanos);
}

// An interval of `name` over [start, end] with both directions valid and
// Elapsed equal to the wall span.
sampler::Interval Interval(const std::string& name, base::Time start, base::Time end,
                           uint64_t rx = 1000, uint64_t tx = 2000);

// A writer beside the readers of a test: `steps` commits of ten seconds of
// traffic for every name, counting failed commits, then `done`.
std::thread SteadyWriter(Store& store, const std::vector<std::string>& names, int steps,
                         std::atomic<bool>& done, std::atomic<int>& failures);

// A store opened on a fresh file for each test.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("history.sqlite3");
    store_ = MustOpen(path_);
    ASSERT_TRUE(store_);
  }

  // Registers `name` with an empty step and returns its id.
  int64_t Add(const std::string& name) {
    EXPECT_TRUE(store_->Commit(Bg(), At(kT0), {name}, {}));
    return StoreTestPeer::Ifaces(*store_).at(name).ID;
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<Store> store_;
};

}  // namespace velandra::storage
