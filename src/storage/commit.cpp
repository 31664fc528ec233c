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

constexpr const char* kSamplesOfBoot =
    "SELECT iface_id,end_ns,start_ns,ifindex,rx_valid,tx_valid,rx_bytes,tx_bytes,rx_counter,"
    "tx_counter FROM samples WHERE end_ns>=? AND end_ns<=? AND boot_id=? ORDER BY iface_id,end_ns";
constexpr const char* kTakeAggregate =
    "UPDATE aggregates SET rx_bytes=rx_bytes-?,tx_bytes=tx_bytes-?,rx_secs=rx_secs-?,"
    "tx_secs=tx_secs-? WHERE iface_id=? AND level=? AND bucket=?";
// A bucket left without a second observed holds nothing but rounding.
constexpr const char* kDropEmptyAggregate =
    "DELETE FROM aggregates WHERE iface_id=? AND level=? AND bucket=? AND rx_secs<1e-6 AND "
    "tx_secs<1e-6";
constexpr const char* kDeleteSample = "DELETE FROM samples WHERE iface_id=? AND end_ns=?";
constexpr const char* kNewestSample = "SELECT max(end_ns) FROM samples WHERE iface_id=?";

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
  const int64_t from = aggregate::FloorDiv(s, 1'000'000'000);
  const int64_t to = aggregate::FloorDiv(e - 1, 1'000'000'000);
  for (const traffic::LevelRow& row : traffic::kLevels) {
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
  // Kept from one interval to the next.
  std::vector<traffic::Contribution> Parts{};

  base::Status Write(int64_t id, const sampler::Interval& interval) {
    // The newest stored end, from the caches; most intervals start at or after it.
    int64_t prev = 0;
    if (auto last = LastEnd.find(id); last != LastEnd.end()) prev = last->second;
    if (auto it = Pending.Ends.find(id); it != Pending.Ends.end()) {
      prev = std::max(prev, it->second);
    }
    if (base::UnixNanos(interval.Start) < prev) {
      auto before = endBefore(Tx, id, interval);
      if (!before) return base::Fail(before.error());
      prev = *before;
    }
    const ClipResult cut = Clip(prev, interval);
    if (!cut.Keep) {
      ++Counts.Discarded;
      return {};
    }
    if (cut.Clipped) ++Counts.Clipped;
    const sampler::Interval& iv = cut.Interval();
    if (iv.RXBytes > kMaxStoredBytes || iv.TXBytes > kMaxStoredBytes) {
      ++Counts.Discarded;
      return {};
    }
    if (auto st = insertSample(Insert, id, iv); !st) {
      return base::Fail(base::Wrap(fmt::format("guardando muestra de {}", iv.Name), st.error()));
    }
    if (Tx.Changes() == 0) {
      ++Counts.Duplicates;
      return {};
    }
    if (auto st = addContributions(Upsert, id, iv, Step, Parts); !st) {
      return base::Fail(base::Wrap("actualizando agregado", st.error()));
    }
    raise(Pending.Ends, id, base::UnixNanos(iv.End));
    ++Counts.Inserted;
    return {};
  }
};

// A counter reading as U64blob wrote it; 0 for anything else.
uint64_t fromBlob(const std::string& bytes) {
  if (bytes.size() != 8) return 0;
  uint64_t v = 0;
  for (char c : bytes) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

struct StoredSample {
  int64_t ID = 0;
  sampler::Interval Interval{};
};

base::Result<std::vector<StoredSample>> samplesOfBoot(Db& tx, const std::string& bootID,
                                                      base::Time from, base::Time to) {
  auto stmt = tx.Prepare(kSamplesOfBoot);
  if (!stmt) return base::Fail(stmt.error());
  stmt->Bind(1, base::UnixNanos(from))
      .Bind(2, base::UnixNanos(to))
      .Bind(3, std::string_view(bootID));
  std::vector<StoredSample> out;
  for (;;) {
    auto row = stmt->Step();
    if (!row) return base::Fail(row.error());
    if (!*row) break;
    StoredSample s{.ID = stmt->Int64(0)};
    sampler::Interval& iv = s.Interval;
    iv.BootID = bootID;
    iv.End = base::FromUnixNanos(stmt->Int64(1));
    iv.Start = base::FromUnixNanos(stmt->Int64(2));
    // The monotonic span is not stored; within one setting of the wall clock
    // the wall span is the same to a few milliseconds.
    iv.Elapsed = iv.End - iv.Start;
    iv.Index = stmt->Int64(3);
    iv.RXValid = stmt->Int64(4) != 0;
    iv.TXValid = stmt->Int64(5) != 0;
    iv.RXBytes = static_cast<uint64_t>(stmt->Int64(6));
    iv.TXBytes = static_cast<uint64_t>(stmt->Int64(7));
    iv.RXCounter = fromBlob(stmt->Text(8));
    iv.TXCounter = fromBlob(stmt->Text(9));
    out.push_back(std::move(s));
  }
  return out;
}

// Takes one stored sample out: its row, and its share of every bucket.
base::Status takeOut(Db& tx, const StoredSample& s, std::vector<traffic::Contribution>& parts) {
  auto take = tx.Cached(kTakeAggregate);
  if (!take) return base::Fail(take.error());
  auto drop = tx.Cached(kDropEmptyAggregate);
  if (!drop) return base::Fail(drop.error());
  aggregate::Split(s.Interval, parts);
  for (const auto& c : parts) {
    auto st = (*take)
                  ->Bind(1, c.RXBytes)
                  .Bind(2, c.TXBytes)
                  .Bind(3, c.RXSecs)
                  .Bind(4, c.TXSecs)
                  .Bind(5, s.ID)
                  .Bind(6, c.Level)
                  .Bind(7, c.Bucket)
                  .Run();
    if (!st) return st;
    if (st = (*drop)->Bind(1, s.ID).Bind(2, c.Level).Bind(3, c.Bucket).Run(); !st) return st;
  }
  auto del = tx.Cached(kDeleteSample);
  if (!del) return base::Fail(del.error());
  return (*del)->Bind(1, s.ID).Bind(2, base::UnixNanos(s.Interval.End)).Run();
}

}  // namespace

base::Result<CommitCounts> Store::Shift(const base::ContextPtr& ctx, base::Time wall,
                                        const std::string& bootID, base::Time from, base::Time to,
                                        base::Duration by) {
  std::lock_guard lock(mu_);
  auto tx = Tx::Begin(*db_, ctx);
  if (!tx) return base::Fail(tx.error());
  auto moving = samplesOfBoot(tx->Db(), bootID, from, to);
  if (!moving) return base::Fail(moving.error());
  std::vector<traffic::Contribution> parts;
  for (const StoredSample& s : *moving) {
    if (auto st = takeOut(tx->Db(), s, parts); !st) {
      return base::Fail(base::Wrap("retirando muestra", st.error()));
    }
  }

  // What is left of each interface moved is what the moved samples are cut at.
  std::unordered_map<int64_t, int64_t> ends = lastEnd_;
  auto newest = tx->Db().Cached(kNewestSample);
  if (!newest) return base::Fail(newest.error());
  for (const StoredSample& s : *moving) {
    auto end = firstInt((*newest)->Bind(1, s.ID));
    if (!end) return base::Fail(end.error());
    if (*end) {
      ends[s.ID] = **end;
    } else {
      ends.erase(s.ID);
    }
  }

  auto insert = tx->Db().Cached(kInsertSample);
  if (!insert) return base::Fail(insert.error());
  auto upsert = tx->Db().Cached(kUpsertAggregate);
  if (!upsert) return base::Fail(upsert.error());
  PendingRegistry pending;
  const StepTimes step = stepTimes(wall);
  CommitCounts counts;
  IntervalWriter writer{.Tx = tx->Db(),
                        .Insert = **insert,
                        .Upsert = **upsert,
                        .Step = step,
                        .LastEnd = ends,
                        .Pending = pending,
                        .Counts = counts};
  for (StoredSample& s : *moving) {
    s.Interval.Start += by;
    s.Interval.End += by;
    if (auto st = writer.Write(s.ID, s.Interval); !st) return base::Fail(st.error());
  }
  if (auto st = tx->Commit(); !st) {
    return base::Fail(base::Wrap("confirmando transacción", st.error()));
  }

  for (const StoredSample& s : *moving) {
    if (auto it = ends.find(s.ID); it != ends.end()) {
      lastEnd_[s.ID] = it->second;
    } else {
      lastEnd_.erase(s.ID);
    }
  }
  for (const auto& [id, end] : pending.Ends) raise(lastEnd_, id, end);
  return counts;
}

base::Time Store::NewestSeen() {
  std::lock_guard lock(mu_);
  base::Time newest{};
  bool any = false;
  for (const auto& [name, iface] : ifaces_) {
    if (!any || iface.LastSeen > newest) newest = iface.LastSeen;
    any = true;
  }
  return newest;
}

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
  IntervalWriter writer{.Tx = tx->Db(),
                        .Insert = **insert,
                        .Upsert = **upsert,
                        .Step = step,
                        .LastEnd = lastEnd_,
                        .Pending = pending,
                        .Counts = counts};
  for (const auto& interval : intervals) {
    auto [slot, fresh] = ids.try_emplace(interval.Name, 0);
    if (fresh) {
      auto id = registerName(*tx, pending, interval.Name, step.Now);
      if (!id) return base::Fail(id.error());
      slot->second = *id;
    }
    if (auto st = writer.Write(slot->second, interval); !st) return base::Fail(st.error());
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
