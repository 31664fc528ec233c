#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "aggregate/split.h"
#include "sampler/interval.h"
#include "storage/commit_rules.h"
#include "storage/pending_registry.h"
#include "storage/pool.h"
#include "storage/store.h"
#include "traffic/levels.h"

namespace velandra::storage {
namespace {

constexpr const char* kTouchInterface =
    "UPDATE interfaces SET last_seen=max(last_seen,?) WHERE id=?";

constexpr const char* kInsertSample =
    "INSERT OR IGNORE INTO samples(iface_id,end_ns,start_ns,boot_id,ifindex,rx_valid,tx_valid,"
    "rx_bytes,tx_bytes,rx_bps,tx_bps,rx_counter,tx_counter) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)";

constexpr const char* kUpsertAggregate =
    "INSERT INTO aggregates(iface_id,level,bucket,rx_bytes,tx_bytes,rx_secs,tx_secs,rx_max,tx_max) "
    "VALUES(?,?,?,?,?,?,?,?,?) ON CONFLICT(iface_id,level,bucket) DO UPDATE SET "
    "rx_bytes=rx_bytes+excluded.rx_bytes,tx_bytes=tx_bytes+excluded.tx_bytes,"
    "rx_secs=rx_secs+excluded.rx_secs,tx_secs=tx_secs+excluded.tx_secs,"
    "rx_max=max(rx_max,excluded.rx_max),tx_max=max(tx_max,excluded.tx_max)";

constexpr const char* kNextSample =
    "SELECT start_ns FROM samples WHERE iface_id=? AND end_ns>? ORDER BY end_ns LIMIT 1";
constexpr const char* kPrevSample =
    "SELECT max(end_ns) FROM samples WHERE iface_id=? AND end_ns<=?";
constexpr const char* kBucketThere =
    "SELECT 1 FROM aggregates WHERE iface_id=? AND level=? AND bucket>? AND bucket<=? LIMIT 1";

// Byte deltas are stored as signed 64-bit integers.
constexpr uint64_t kMaxStoredBytes = std::numeric_limits<int64_t>::max();

// An end that no interval reaches past: clip drops what is cut at it.
constexpr int64_t kNoRoom = std::numeric_limits<int64_t>::max();

// Sets ends[id] to `end` unless it holds a later end already.
void raise(std::unordered_map<int64_t, int64_t>& ends, int64_t id, int64_t end) {
  auto [it, fresh] = ends.try_emplace(id, end);
  if (!fresh) it->second = std::max(it->second, end);
}

base::Result<std::optional<int64_t>> firstInt(Stmt& stmt) {
  auto row = stmt.Step();
  std::optional<int64_t> v;
  if (row && *row && !stmt.IsNull(0)) v = stmt.Int64(0);
  stmt.Reset();
  if (!row) return base::Fail(row.error());
  return v;
}

// Whether a bucket of the interface holds time of [s, e) (Unix nanoseconds).
base::Result<bool> bucketsThere(Db& db, int64_t id, int64_t s, int64_t e) {
  auto stmt = db.Cached(kBucketThere);
  if (!stmt) return base::Fail(stmt.error());
  const int64_t from = aggregate::floorDiv(s, 1'000'000'000);
  const int64_t to = aggregate::floorDiv(e - 1, 1'000'000'000);
  for (const traffic::LevelRow& row : traffic::Levels) {
    auto hit =
        firstInt((*stmt)->Bind(1, id).Bind(2, row.Level).Bind(3, from - row.Level).Bind(4, to));
    if (!hit) return base::Fail(hit.error());
    if (*hit) return true;
  }
  return false;
}

// The end to cut an interval at when it starts before the newest stored
// sample of its interface. Stored history may have a gap there (rows stamped
// by a wall clock that ran ahead and was put right since, so that the newest
// rows lie in the future); an interval that fits into the gap is stored, cut
// at the sample before it. Only a real overlap refuses it: running into a
// later sample, or lying before every stored sample where buckets already
// hold that time (their samples aged out).
base::Result<int64_t> endBefore(Db& db, int64_t id, const sampler::Interval& iv) {
  const int64_t s = base::UnixNanos(iv.Start);
  const int64_t e = base::UnixNanos(iv.End);
  auto next = db.Cached(kNextSample);
  if (!next) return base::Fail(next.error());
  auto nextStart = firstInt((*next)->Bind(1, id).Bind(2, e));
  if (!nextStart) return base::Fail(nextStart.error());
  if (*nextStart && **nextStart < e) return kNoRoom;
  auto prev = db.Cached(kPrevSample);
  if (!prev) return base::Fail(prev.error());
  auto prevEnd = firstInt((*prev)->Bind(1, id).Bind(2, e));
  if (!prevEnd) return base::Fail(prevEnd.error());
  if (*prevEnd) return **prevEnd;
  if (s >= e) return int64_t{0};
  auto covered = bucketsThere(db, id, s, e);
  if (!covered) return base::Fail(covered.error());
  return *covered ? kNoRoom : int64_t{0};
}

base::Status insertSample(Stmt& stmt, int64_t id, const sampler::Interval& iv) {
  const auto rx = U64blob(iv.RXCounter);
  const auto tx = U64blob(iv.TXCounter);
  return stmt.Bind(1, id)
      .Bind(2, base::UnixNanos(iv.End))
      .Bind(3, base::UnixNanos(iv.Start))
      .Bind(4, std::string_view(iv.BootID))
      .Bind(5, iv.Index)
      .Bind(6, int64_t{iv.RXValid})
      .Bind(7, int64_t{iv.TXValid})
      .Bind(8, static_cast<int64_t>(iv.RXBytes))
      .Bind(9, static_cast<int64_t>(iv.TXBytes))
      .Bind(10, NullRate(iv.RXValid, iv.RXbps()))
      .Bind(11, NullRate(iv.TXValid, iv.TXbps()))
      .BindBlob(12, rx)
      .BindBlob(13, tx)
      .Run();
}

// What a step's wall time means for its writes, worked out once per Commit.
struct StepTimes {
  // The step's time in Unix seconds: registrations and last_seen.
  int64_t Now = 0;
  // Per row of traffic::kLevels, the Unix second before which a bucket of the
  // level has ended past its retention.
  std::array<int64_t, traffic::kLevels.size()> AgedBefore{};
};

StepTimes stepTimes(base::Time wall) {
  StepTimes t{.Now = base::UnixSeconds(wall)};
  for (size_t i = 0; i < traffic::kLevels.size(); ++i) {
    t.AgedBefore[i] = base::UnixSeconds(wall - traffic::kLevels[i].Retention);
  }
  return t;
}

// A bucket that already lies past its level's retention at the step's time
// would be deleted by the next cleanup unseen (every view's window is shorter
// than its level's retention), so it is not written at all. Only history older
// than two days can meet this, as when a long past is written in one go.
bool agedOut(const traffic::Contribution& c, const StepTimes& t) {
  for (size_t i = 0; i < traffic::kLevels.size(); ++i) {
    if (traffic::kLevels[i].Level == c.Level) return c.Bucket + c.Level < t.AgedBefore[i];
  }
  return false;
}

// `parts` is the caller's buffer, kept from one interval to the next.
base::Status addContributions(Stmt& stmt, int64_t id, const sampler::Interval& iv,
                              const StepTimes& t, std::vector<traffic::Contribution>& parts) {
  aggregate::Split(iv, parts);
  for (const auto& c : parts) {
    if (agedOut(c, t)) continue;
    auto st = stmt.Bind(1, id)
                  .Bind(2, c.Level)
                  .Bind(3, c.Bucket)
                  .Bind(4, c.RXBytes)
                  .Bind(5, c.TXBytes)
                  .Bind(6, c.RXSecs)
                  .Bind(7, c.TXSecs)
                  .Bind(8, c.RXMax)
                  .Bind(9, c.TXMax)
                  .Run();
    if (!st) return st;
  }
  return {};
}

}  // namespace

base::Result<CommitCounts> Store::Commit(const base::ContextPtr& ctx, base::Time wall,
                                         const std::vector<std::string>& present,
                                         const std::vector<sampler::Interval>& intervals) {
  std::lock_guard lock(mu_);
  auto tx = Tx::Begin(*db_, ctx);
  if (!tx) return base::Fail(tx.error());
  PendingRegistry pending;
  const StepTimes step = stepTimes(wall);

  // Every name of the step is looked up or registered once; the intervals find
  // their id here. The keys are the caller's strings, alive until we return.
  std::unordered_map<std::string_view, int64_t> ids;
  ids.reserve(present.size());
  // The cached records of the present names, whose last_seen rises once the
  // step is durable.
  std::vector<Iface*> seen;
  seen.reserve(present.size());

  // Kept prepared by the connection: at one interface, compiling them was
  // most of a step's cost.
  auto touch = tx->Db().Cached(kTouchInterface);
  if (!touch) return base::Fail(touch.error());
  for (const auto& name : present) {
    auto [slot, fresh] = ids.try_emplace(name, 0);
    if (fresh) {
      if (auto it = ifaces_.find(name); it != ifaces_.end()) {
        slot->second = it->second.ID;
        seen.push_back(&it->second);
      } else {
        auto id = registerName(*tx, pending, name, step.Now);
        if (!id) return base::Fail(id.error());
        slot->second = *id;
      }
    }
    if (auto st = (*touch)->Bind(1, step.Now).Bind(2, slot->second).Run(); !st) {
      return base::Fail(st.error());
    }
  }

  auto insert = tx->Db().Cached(kInsertSample);
  if (!insert) return base::Fail(insert.error());
  auto upsert = tx->Db().Cached(kUpsertAggregate);
  if (!upsert) return base::Fail(upsert.error());

  CommitCounts counts;
  std::vector<traffic::Contribution> parts;
  for (const auto& interval : intervals) {
    auto [slot, fresh] = ids.try_emplace(interval.Name, 0);
    if (fresh) {
      auto id = registerName(*tx, pending, interval.Name, step.Now);
      if (!id) return base::Fail(id.error());
      slot->second = *id;
    }
    const int64_t id = slot->second;
    // The newest stored end, from the caches; most intervals start at or after it.
    int64_t prev = 0;
    if (auto last = lastEnd_.find(id); last != lastEnd_.end()) prev = last->second;
    if (auto it = pending.Ends.find(id); it != pending.Ends.end())
      prev = std::max(prev, it->second);
    if (base::UnixNanos(interval.Start) < prev) {
      auto before = endBefore(tx->Db(), id, interval);
      if (!before) return base::Fail(before.error());
      prev = *before;
    }
    const ClipResult cut = Clip(prev, interval);
    if (!cut.Keep) {
      ++counts.Discarded;
      continue;
    }
    if (cut.Clipped) ++counts.Clipped;
    const sampler::Interval& iv = cut.Interval();
    if (iv.RXBytes > kMaxStoredBytes || iv.TXBytes > kMaxStoredBytes) {
      ++counts.Discarded;
      continue;
    }
    if (auto st = insertSample(**insert, id, iv); !st) {
      return base::Fail(base::Wrap(fmt::format("guardando muestra de {}", iv.Name), st.error()));
    }
    if (tx->Db().Changes() == 0) {
      ++counts.Duplicates;
      continue;
    }
    if (auto st = addContributions(**upsert, id, iv, step, parts); !st) {
      return base::Fail(base::Wrap("actualizando agregado", st.error()));
    }
    raise(pending.Ends, id, base::UnixNanos(iv.End));
    ++counts.Inserted;
  }

  if (auto st = tx->Commit(); !st) {
    return base::Fail(base::Wrap("confirmando transacción", st.error()));
  }

  // Only now, with the step durable, may the caches reflect it. Pointers into
  // ifaces_ stay valid while it grows.
  for (auto& [name, iface] : pending.Ifaces) {
    bases_.insert(iface.FileBase);
    ifaces_[name] = std::move(iface);
  }
  const base::Time seenAt = base::FromUnixSeconds(step.Now);
  for (Iface* iface : seen) {
    if (iface->LastSeen < seenAt) iface->LastSeen = seenAt;
  }
  for (const auto& [id, end] : pending.Ends) raise(lastEnd_, id, end);
  return counts;
}

}  // namespace velandra::storage
