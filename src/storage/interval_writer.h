// Writing intervals into an open write transaction, shared by the per-step
// commit and the clock correction's move: each interval is cut where it
// overlaps the stored history of its interface, stored as a sample, added to
// the buckets of every level and counted.
//
//   auto insert = tx.Cached(kInsertSample);
//   auto upsert = tx.Cached(kUpsertAggregate);
//   const StepTimes step = StepTimesAt(wall);
//   IntervalWriter writer{.Tx = tx, .Insert = **insert, .Upsert = **upsert, .Step = step,
//                         .LastEnd = lastEnd, .Pending = pending, .Counts = counts};
//   if (auto st = writer.Write(id, interval); !st) return st;
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "sampler/interval.h"
#include "storage/db.h"
#include "storage/pending_registry.h"
#include "storage/store.h"
#include "traffic/bucket.h"
#include "traffic/levels.h"

namespace velandra::storage {

inline constexpr const char* kInsertSample =
    "INSERT OR IGNORE INTO samples(iface_id,end_ns,start_ns,boot_id,ifindex,rx_valid,tx_valid,"
    "rx_bytes,tx_bytes,rx_bps,tx_bps,rx_counter,tx_counter) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)";

inline constexpr const char* kUpsertAggregate =
    "INSERT INTO aggregates(iface_id,level,bucket,rx_bytes,tx_bytes,rx_secs,tx_secs,rx_max,tx_max) "
    "VALUES(?,?,?,?,?,?,?,?,?) ON CONFLICT(iface_id,level,bucket) DO UPDATE SET "
    "rx_bytes=rx_bytes+excluded.rx_bytes,tx_bytes=tx_bytes+excluded.tx_bytes,"
    "rx_secs=rx_secs+excluded.rx_secs,tx_secs=tx_secs+excluded.tx_secs,"
    "rx_max=max(rx_max,excluded.rx_max),tx_max=max(tx_max,excluded.tx_max)";

// The same for one bucket of each level at once, as most intervals give:
// one statement where three would each pay the engine's setup and teardown.
inline constexpr const char* kUpsertAggregateRows =
    "INSERT INTO aggregates(iface_id,level,bucket,rx_bytes,tx_bytes,rx_secs,tx_secs,rx_max,tx_max) "
    "VALUES(?,?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT(iface_id,level,bucket) DO UPDATE SET "
    "rx_bytes=rx_bytes+excluded.rx_bytes,tx_bytes=tx_bytes+excluded.tx_bytes,"
    "rx_secs=rx_secs+excluded.rx_secs,tx_secs=tx_secs+excluded.tx_secs,"
    "rx_max=max(rx_max,excluded.rx_max),tx_max=max(tx_max,excluded.tx_max)";
// The rows of kUpsertAggregateRows.
inline constexpr size_t kUpsertRows = 3;

// What a step's wall time means for its writes, worked out once per Commit.
struct StepTimes {
  // The step's time in Unix seconds: registrations and last_seen.
  int64_t Now = 0;
  // Per row of traffic::kLevels, the Unix second before which a bucket of the
  // level has ended past its retention.
  std::array<int64_t, traffic::kLevels.size()> AgedBefore{};
};

// How far past its interface's last_seen a sample may end and still count as
// placed by a clock the history confirmed: last_seen is whole seconds, and
// samples placed after the history begin a second after it.
inline constexpr base::Duration kConfirmedSlack = std::chrono::seconds(10);

StepTimes StepTimesAt(base::Time wall);

// Sets ends[id] to `end` unless it holds a later end already.
void RaiseEnd(std::unordered_map<int64_t, int64_t>& ends, int64_t id, int64_t end);

// The first column of the statement's first row; none for no row or NULL.
// The statement is reset either way.
base::Result<std::optional<int64_t>> FirstInt(Stmt& stmt);

// Stores intervals within an open transaction: each is cut where it overlaps
// the stored history of its interface, written as a sample and added to the
// buckets, and counted.
struct IntervalWriter {
  Db& Tx;
  Stmt& Insert;
  Stmt& Upsert;
  const StepTimes& Step;
  const std::unordered_map<int64_t, int64_t>& LastEnd;
  PendingRegistry& Pending;
  CommitCounts& Counts;
  // Per interface, the instant past which its stored samples were placed by
  // a clock nobody confirmed: they make room for the intervals that meet them.
  const std::unordered_map<int64_t, int64_t>* Unconfirmed = nullptr;
  // Kept from one interval to the next.
  std::vector<traffic::Contribution> Parts{};
  // kUpsertAggregateRows on Tx, prepared at its first use.
  std::optional<CachedStmt> UpsertRows{};

  base::Status Write(int64_t id, const sampler::Interval& interval);

 private:
  base::Status makeRoom(int64_t id, const sampler::Interval& interval);
  // Adds `iv` to the buckets of every level (but those aged out already).
  base::Status addContributions(int64_t id, const sampler::Interval& iv);
};

}  // namespace velandra::storage
