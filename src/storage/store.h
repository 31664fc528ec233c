// The history store: one SQLite database holding the interface registry, the
// raw samples and the aggregate buckets.
//
//   auto store = storage::Store::Open(ctx, "/var/lib/velandra/history.sqlite3");
//   if (!store) return store.error();
//   auto counts = (*store)->Commit(ctx, wall, present, intervals);
//   auto ifaces = (*store)->Snapshot(ctx, wall, present, windows);
//   auto dropped = (*store)->Cleanup(ctx, wall, present);
//   (*store)->Close();
//
// Commit and Cleanup are serialized by the store's lock; Snapshot takes no lock
// and reads in its own transaction, so it may run on another thread meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "storage/records.h"
#include "traffic/view.h"

namespace velandra::sampler {
struct Interval;
}

namespace velandra::storage {

// "base de datos corrupta o no válida": wrapped by every refusal of a damaged
// or foreign database file.
extern const base::Error ErrBadDatabase;

// The outcome of one Commit. Every interval is counted in exactly one of
// Inserted, Duplicates and Discarded; Clipped overlaps with them.
struct CommitCounts {
  int64_t Inserted = 0;
  int64_t Duplicates = 0;
  int64_t Clipped = 0;
  int64_t Discarded = 0;

  bool operator==(const CommitCounts&) const = default;
};

class Pool;
class Tx;
struct PendingRegistry;

class Store {
 public:
  // Opens (creating when missing), checks and migrates the database at `path`
  // and loads the registry caches.
  static base::Result<std::unique_ptr<Store>> Open(const base::ContextPtr& ctx,
                                                   const std::string& path);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // True when the database runs in write-ahead-log journal mode.
  bool WALMode() const { return walMode_; }
  const std::string& Path() const { return path_; }

  // Stores one sampling step in one transaction: registers new interfaces,
  // raises last_seen of the present ones, stores each interval as a sample
  // (cut or dropped where it overlaps stored history) and adds it to the
  // aggregates. On error nothing of the step remains.
  base::Result<CommitCounts> Commit(const base::ContextPtr& ctx, base::Time wall,
                                    const std::vector<std::string>& present,
                                    const std::vector<sampler::Interval>& intervals);

  // The interfaces to draw, in byte order of their names, with the buckets of
  // every window and the newest valid sample per direction, all read from one
  // consistent state.
  base::Result<std::vector<IfaceData>> Snapshot(const base::ContextPtr& ctx, base::Time wall,
                                                const std::vector<std::string>& present,
                                                const std::vector<traffic::Window>& windows);

  // Deletes aged samples and buckets, then the interfaces that are absent and
  // have no history left; returns those.
  base::Result<std::vector<Iface>> Cleanup(const base::ContextPtr& ctx, base::Time wall,
                                           const std::vector<std::string>& present);

  // Checkpoints the write-ahead log into the file and closes every connection.
  // Called once, after every other caller has returned.
  base::Status Close();

 private:
  friend struct StoreTestPeer;

  Store(std::unique_ptr<Pool> db, std::string path);

  base::Status init(const base::ContextPtr& ctx, bool existed);
  base::Status migrate(const base::ContextPtr& ctx);
  base::Status loadCaches(const base::ContextPtr& ctx);
  base::Result<Iface> registerName(Tx& tx, PendingRegistry& pending, const std::string& name,
                                   int64_t now);

  std::unique_ptr<Pool> db_;
  std::string path_;
  bool walMode_ = false;

  // Guards the caches; held for the whole of Commit and Cleanup.
  std::mutex mu_;
  std::unordered_map<std::string, Iface> ifaces_;
  std::unordered_set<std::string> bases_;
  // Interface id to the end of its latest stored sample, Unix nanoseconds.
  std::unordered_map<int64_t, int64_t> lastEnd_;
};

}  // namespace velandra::storage
