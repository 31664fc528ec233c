// Every write of the store beside another process's write transaction: it
// waits for the lock as long as the busy timeout allows and then succeeds,
// also when it reads before it writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "helpers.h"
#include "storage/schema.h"

namespace velandra::storage {
namespace {

using namespace std::chrono_literals;

// Holds the write lock of the file at `path` on a connection of its own from
// construction until `hold` has passed, then commits.
class OutsideWriter {
 public:
  OutsideWriter(const std::string& path, std::chrono::milliseconds hold) {
    std::promise<void> held;
    auto heldNow = held.get_future();
    thread_ = std::thread([this, path, hold, held = std::move(held)]() mutable {
      RawDb db(path, false);
      db.Exec("BEGIN IMMEDIATE");
      held.set_value();
      std::this_thread::sleep_for(hold);
      released_ = true;
      db.Exec("COMMIT");
    });
    heldNow.wait();
  }
  ~OutsideWriter() { thread_.join(); }

  // True once the writer has let go of its lock.
  bool Released() const { return released_; }

 private:
  std::atomic<bool> released_{false};
  std::thread thread_;
};

sampler::Interval ofBoot(const std::string& name, int64_t start, int64_t end) {
  auto iv = Interval(name, At(kT0 + start), At(kT0 + end));
  iv.BootID = "b";
  return iv;
}

struct WriteCase {
  const char* Name;
  // The write under test, on a store holding eth0's first two steps.
  std::function<base::Status(Store&)> Write;
  // What the history holds once it is done.
  const char* Check;
  int64_t Want;
};

class OutsideWriterTest : public StoreTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(OutsideWriterTest, WaitsForTheLockAndSucceeds) {
  const WriteCase& c = GetParam();
  ASSERT_TRUE(store_->Commit(Bg(), At(kT0 + 20), {"eth0"},
                             {ofBoot("eth0", 0, 10), ofBoot("eth0", 10, 20)}));
  base::Status done;
  {
    OutsideWriter writer(path_, 2s);
    done = c.Write(*store_);
    EXPECT_TRUE(writer.Released()) << "finished while another connection held the write lock";
  }
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(RawDb(path_).Int(c.Check), c.Want);
}

INSTANTIATE_TEST_SUITE_P(Writes, OutsideWriterTest,
                         testing::Values(WriteCase{"commit",
                                                   [](Store& s) -> base::Status {
                                                     auto r = s.Commit(Bg(), At(kT0 + 30), {"eth0"},
                                                                       {ofBoot("eth0", 20, 30)});
                                                     if (!r) return base::Fail(r.error());
                                                     return {};
                                                   },
                                                   "SELECT count(*) FROM samples", 3},
                                         // Reads the samples to move before it writes anything.
                                         WriteCase{"shift",
                                                   [](Store& s) -> base::Status {
                                                     auto r = s.Shift(Bg(), At(kT0 + 20), "b",
                                                                      At(kT0), At(kT0 + 20), 3600s);
                                                     if (!r) return base::Fail(r.error());
                                                     return {};
                                                   },
                                                   "SELECT min(end_ns) FROM samples",
                                                   base::UnixNanos(At(kT0 + 3610))},
                                         WriteCase{"cleanup",
                                                   [](Store& s) -> base::Status {
                                                     auto r =
                                                         s.Cleanup(Bg(), At(kT0 + 400 * 86400), {});
                                                     if (!r) return base::Fail(r.error());
                                                     return {};
                                                   },
                                                   "SELECT count(*) FROM interfaces", 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A file of the first schema version, in WAL mode like every store's: the
// migration reads the version before it writes the new columns.
TEST(OutsideWriterMigration, WaitsForTheLockAndSucceeds) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  {
    RawDb raw(path);
    raw.Exec("PRAGMA journal_mode=WAL");
    raw.Exec(kMigrations[0]);
    raw.Exec("INSERT INTO meta(key,value) VALUES('schema_version','1')");
  }
  std::unique_ptr<Store> store;
  {
    OutsideWriter writer(path, 2s);
    store = MustOpen(path);
    EXPECT_TRUE(writer.Released()) << "finished while another connection held the write lock";
  }
  ASSERT_TRUE(store);
  EXPECT_EQ(RawDb(path).Text("SELECT value FROM meta WHERE key='schema_version'"),
            std::to_string(kSchemaVersion));
  EXPECT_TRUE(store->Close());
}

}  // namespace
}  // namespace velandra::storage
