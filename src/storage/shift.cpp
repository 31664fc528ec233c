// Moving the samples that a wall clock set wrong stamped at the wrong time to
// where they were measured, with their share of every bucket.
#include <string_view>
#include <unordered_map>
#include <vector>

#include "aggregate/split.h"
#include "sampler/interval.h"
#include "storage/interval_writer.h"
#include "storage/pending_registry.h"
#include "storage/pool.h"
#include "storage/store.h"

namespace velandra::storage {
namespace {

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
    auto end = FirstInt((*newest)->Bind(1, s.ID));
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
  const StepTimes step = StepTimesAt(wall);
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
  for (const auto& [id, end] : pending.Ends) RaiseEnd(lastEnd_, id, end);
  return counts;
}

}  // namespace velandra::storage
