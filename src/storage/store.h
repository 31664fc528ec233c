// The history store: one SQLite database holding the interface registry, the
// raw samples and the aggregate buckets.
//
//   auto store = storage::Store::Open(ctx, "/var/lib/velandra/history.sqlite3");
//   if (!store) return store.error();
//   auto counts = (*store)->Commit(ctx, wall, present, intervals);
//   auto list = (*store)->ListDrawn(ctx, wall, present, seenSince);
//   for (auto& iface : list->Drawn) (*store)->ReadSeries(ctx, wall, windows, iface);
//   auto dropped = (*store)->Cleanup(ctx, wall, present);
//   (*store)->Close();
//
// Commit and Cleanup are serialized by the store's lock; the reads take no lock
// and read in transactions of their own, so they may run on other threads meanwhile.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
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
extern const base::Error kErrBadDatabase;

// The outcome of one Commit. Every interval is counted in exactly one of
// Inserted, Duplicates and Discarded; Clipped overlaps with them.
struct CommitCounts {
  int64_t Inserted = 0;
  int64_t Duplicates = 0;
  int64_t Clipped = 0;
  int64_t Discarded = 0;
  // Stored samples taken out to make room: they were placed by a clock the
  // history never confirmed, past their interface's last_seen when the store
  // opened, and an interval met them.
  int64_t Replaced = 0;

  bool operator==(const CommitCounts&) const = default;
};

class Pool;
class Tx;
struct PendingRegistry;

// What a rendering pass draws, listed in one read (see Store::ListDrawn).
struct DrawList {
  // In byte order of the names, with Present set and no series yet.
  std::vector<IfaceData> Drawn;
  // Every other registered interface: its images have no place in the output.
  std::vector<Iface> Hidden;
};

class Store {
 public:
  // Threads that may read series at once (ReadSeries), each on a connection
  // of its own; the pool keeps one more for the writer.
  static constexpr int kReadConnections = 3;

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

  // Moves the samples of boot `bootID` that end within [from, to] by `by`,
  // with their share of every bucket: what a wall clock set wrong while they
  // were measured put at the wrong time. At their new place they are cut or
  // dropped where they overlap stored history, as Commit would; `wall` is
  // the step time that Commit takes. Counts them as Commit does.
  base::Result<CommitCounts> Shift(const base::ContextPtr& ctx, base::Time wall,
                                   const std::string& bootID, base::Time from, base::Time to,
                                   base::Duration by);

  // The latest step time at which any registered interface was present: the
  // newest instant the history knows to have passed. The zero instant when
  // none is registered.
  base::Time NewestSeen();

  // The end of the newest sample stored for any interface; the zero instant
  // when none is. Past NewestSeen, it was placed by a clock the history did
  // not confirm.
  base::Time NewestEnd();

  // The interfaces a rendering pass draws: those present, and those absent
  // but last seen at or after `seenSince` with a coarsest bucket in the last
  // year; every other registered interface is Hidden. Their series are then
  // read one interface at a time with ReadSeries.
  base::Result<DrawList> ListDrawn(const base::ContextPtr& ctx, base::Time wall,
                                   const std::vector<std::string>& present, base::Time seenSince);

  // Fills `iface` with the buckets of every window at `wall` and its newest
  // valid sample per direction, all read in one read transaction of its own,
  // so that an interface is never drawn from two states. Any thread may call
  // it; up to kReadConnections read at once and the writer is never starved
  // of a connection. False, with nothing filled, when the interface is no
  // longer registered (retention dropped it since the listing).
  base::Result<bool> ReadSeries(const base::ContextPtr& ctx, base::Time wall,
                                const std::vector<traffic::Window>& windows, IfaceData& iface);

  // Gives back the pages that the connections not in use keep cached: a
  // pass reads much of the file once, and the next pass, minutes later,
  // reads it anew anyway.
  void ReleaseCache();

  // Deletes aged samples and buckets, then the interfaces that are absent and
  // have no history left; returns those.
  base::Result<std::vector<Iface>> Cleanup(const base::ContextPtr& ctx, base::Time wall,
                                           const std::vector<std::string>& present);

  // True when Path() no longer names the file the store has open: it was
  // removed, or another file was put in its place. The connections go on
  // working on the file they have open, which nobody else can reach.
  bool Moved() const;

  // After Moved: writes the history the store has open back to Path() and
  // moves every connection onto the file written. Commits and retention wait
  // meanwhile, so everything committed before is in the new file and
  // everything after goes there. The copy is made in `scratch` (beside
  // Path()) and renamed into place once whole. A file standing at Path() (a
  // copy renamed over it) is first renamed to `aside`, or to `aside` with
  // "-2", "-3", ... when that is taken: never replaced, never read. Returns
  // the name it was given, empty when Path() was free. Called on the thread
  // that commits, like Moved.
  base::Result<std::string> Restore(const base::ContextPtr& ctx, const std::string& scratch,
                                    const std::string& aside);

  // Writes a copy of the history the store has open under `dest` (or `dest`
  // with "-2", ... when taken) by way of `scratch`, leaving Path() alone: for
  // when the file there is another instance's. Returns the name written.
  base::Result<std::string> SaveCopy(const base::ContextPtr& ctx, const std::string& scratch,
                                     const std::string& dest);

  // Checkpoints the write-ahead log into the file as far as other processes'
  // readers let it without waiting for them, and closes every connection.
  // Called once, after every other caller has returned.
  base::Status Close();

 private:
  friend struct StoreTestPeer;

  Store(std::unique_ptr<Pool> db, std::string path);

  base::Status init(const base::ContextPtr& ctx, bool existed);
  base::Status migrate(const base::ContextPtr& ctx);
  base::Status loadCaches(const base::ContextPtr& ctx);
  // The id of `name`, registering it in `pending` first when it is new.
  base::Result<int64_t> registerName(Tx& tx, PendingRegistry& pending, const std::string& name,
                                     int64_t now);

  // Fills unconfirmed_ from the caches, once.
  void noteUnconfirmed();

  // Notes which file Path() names now, for Moved, and pins the pool to it.
  void noteFile();
  // Copies the history the store has open into the new file `scratch`.
  base::Status copyOpen(const base::ContextPtr& ctx, const std::string& scratch);

  std::unique_ptr<Pool> db_;
  std::string path_;
  bool walMode_ = false;
  // The file Path() named when the store opened it or last restored it.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  // Held by each ReadSeries for its read.
  std::counting_semaphore<kReadConnections> readers_{kReadConnections};

  // Guards the caches; held for the whole of Commit and Cleanup.
  std::mutex mu_;
  std::unordered_map<std::string, Iface> ifaces_;
  std::unordered_set<std::string> bases_;
  // Interface id to the end of its latest stored sample, Unix nanoseconds.
  std::unordered_map<int64_t, int64_t> lastEnd_;
  // Interface id to the instant (Unix nanoseconds) past which its samples,
  // as the store found them, were placed by a clock the history never
  // confirmed; made at the first write (see noteUnconfirmed).
  std::optional<std::unordered_map<int64_t, int64_t>> unconfirmed_;
};

}  // namespace velandra::storage
