#include "storage/interval_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "aggregate/split.h"
#include "storage/commit_rules.h"
#include "storage/stored_samples.h"

namespace velandra::storage {
namespace {

constexpr const char* kNextSample =
    "SELECT start_ns FROM samples WHERE iface_id=? AND end_ns>? ORDER BY end_ns LIMIT 1";
constexpr const char* kPrevSample =
    "SELECT max(end_ns) FROM samples WHERE iface_id=? AND end_ns<=?";
constexpr const char* kBucketThere =
    "SELECT 1 FROM aggregates WHERE iface_id=? AND level=? AND bucket>? AND bucket<=? LIMIT 1";

// The samples of an interface that end past the first instant and begin
// before the second.
constexpr const char* kUnconfirmedMet =
    "SELECT iface_id,end_ns,start_ns,ifindex,rx_valid,tx_valid,rx_bytes,tx_bytes,rx_counter,"
    "tx_counter FROM samples WHERE iface_id=?1 AND end_ns>?2 AND start_ns<?3 ORDER BY end_ns";

// Byte deltas are stored as signed 64-bit integers.
constexpr uint64_t kMaxStoredBytes = std::numeric_limits<int64_t>::max();

// An end that no interval reaches past: clip drops what is cut at it.
constexpr int64_t kNoRoom = std::numeric_limits<int64_t>::max();

// Whether a bucket of the interface holds time of [s, e) (Unix nanoseconds).
base::Result<bool> bucketsThere(Db& db, int64_t id, int64_t s, int64_t e) {
  auto stmt = db.Cached(kBucketThere);
  if (!stmt) return base::Fail(stmt.error());
  const int64_t from = aggregate::FloorDiv(s, 1'000'000'000);
  const int64_t to = aggregate::FloorDiv(e - 1, 1'000'000'000);
  for (const traffic::LevelRow& row : traffic::kLevels) {
    auto hit =
        FirstInt((*stmt)->Bind(1, id).Bind(2, row.Level).Bind(3, from - row.Level).Bind(4, to));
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
  auto nextStart = FirstInt((*next)->Bind(1, id).Bind(2, e));
  if (!nextStart) return base::Fail(nextStart.error());
  if (*nextStart && **nextStart < e) return kNoRoom;
  auto prev = db.Cached(kPrevSample);
  if (!prev) return base::Fail(prev.error());
  auto prevEnd = FirstInt((*prev)->Bind(1, id).Bind(2, e));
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

// Binds `c` of interface `id` as the upsert's row whose first parameter is `first`.
Stmt& bindRow(Stmt& stmt, int first, int64_t id, const traffic::Contribution& c) {
  return stmt.Bind(first, id)
      .Bind(first + 1, c.Level)
      .Bind(first + 2, c.Bucket)
      .Bind(first + 3, c.RXBytes)
      .Bind(first + 4, c.TXBytes)
      .Bind(first + 5, c.RXSecs)
      .Bind(first + 6, c.TXSecs)
      .Bind(first + 7, c.RXMax)
      .Bind(first + 8, c.TXMax);
}

}  // namespace

base::Status IntervalWriter::addContributions(int64_t id, const sampler::Interval& iv) {
  aggregate::Split(iv, Parts);
  std::erase_if(Parts, [this](const traffic::Contribution& c) { return agedOut(c, Step); });
  if (Parts.size() == kUpsertRows) {
    if (!UpsertRows) {
      auto stmt = Tx.Cached(kUpsertAggregateRows);
      if (!stmt) return base::Fail(stmt.error());
      UpsertRows.emplace(std::move(*stmt));
    }
    for (size_t i = 0; i < Parts.size(); ++i) {
      bindRow(**UpsertRows, static_cast<int>(1 + 9 * i), id, Parts[i]);
    }
    return (*UpsertRows)->Run();
  }
  for (const traffic::Contribution& c : Parts) {
    if (auto st = bindRow(Upsert, 1, id, c).Run(); !st) return st;
  }
  return {};
}

StepTimes StepTimesAt(base::Time wall) {
  StepTimes t{.Now = base::UnixSeconds(wall)};
  for (size_t i = 0; i < traffic::kLevels.size(); ++i) {
    t.AgedBefore[i] = base::UnixSeconds(wall - traffic::kLevels[i].Retention);
  }
  return t;
}

// Sets ends[id] to `end` unless it holds a later end already.
void RaiseEnd(std::unordered_map<int64_t, int64_t>& ends, int64_t id, int64_t end) {
  auto [it, fresh] = ends.try_emplace(id, end);
  if (!fresh) it->second = std::max(it->second, end);
}

base::Result<std::optional<int64_t>> FirstInt(Stmt& stmt) {
  auto row = stmt.Step();
  std::optional<int64_t> v;
  if (row && *row && !stmt.IsNull(0)) v = stmt.Int64(0);
  stmt.Reset();
  if (!row) return base::Fail(row.error());
  return v;
}

// A sample that the store found placed by a clock nobody confirmed (past its
// interface's last_seen, as a clock far ahead that was never put right
// leaves it) gives way to an interval of this run that meets it: the clock in
// use now has reached a time that sample only claimed, and without this the
// new one would be cut or dropped for as long as those samples last.
base::Status IntervalWriter::makeRoom(int64_t id, const sampler::Interval& interval) {
  if (Unconfirmed == nullptr) return {};
  const auto after = Unconfirmed->find(id);
  const int64_t s = base::UnixNanos(interval.Start);
  const int64_t e = base::UnixNanos(interval.End);
  if (after == Unconfirmed->end() || e <= after->second) return {};
  auto stmt = Tx.Cached(kUnconfirmedMet);
  if (!stmt) return base::Fail(stmt.error());
  (*stmt)->Bind(1, id).Bind(2, std::max(after->second, s)).Bind(3, e);
  auto met = ReadStoredSamples(**stmt);
  if (!met) return base::Fail(met.error());
  for (const StoredSample& stored : *met) {
    if (auto st = TakeOut(Tx, stored, Parts); !st) {
      return base::Fail(base::Wrap("retirando muestra", st.error()));
    }
    ++Counts.Replaced;
  }
  return {};
}

base::Status IntervalWriter::Write(int64_t id, const sampler::Interval& interval) {
  // The newest stored end, from the caches; most intervals start at or after it.
  int64_t prev = 0;
  if (auto last = LastEnd.find(id); last != LastEnd.end()) prev = last->second;
  if (auto it = Pending.Ends.find(id); it != Pending.Ends.end()) {
    prev = std::max(prev, it->second);
  }
  if (base::UnixNanos(interval.Start) < prev) {
    if (auto st = makeRoom(id, interval); !st) return st;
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
  if (auto st = addContributions(id, iv); !st) {
    return base::Fail(base::Wrap("actualizando agregado", st.error()));
  }
  RaiseEnd(Pending.Ends, id, base::UnixNanos(iv.End));
  ++Counts.Inserted;
  return {};
}

}  // namespace velandra::storage
