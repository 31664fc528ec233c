// Moving the samples that a wall clock set wrong stamped at the wrong time to
// where they were measured, with their share of every bucket.
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sampler/interval.h"
#include "storage/interval_writer.h"
#include "storage/pending_registry.h"
#include "storage/pool.h"
#include "storage/store.h"
#include "storage/stored_samples.h"

namespace velandra::storage {
namespace {

// Both ends of the range are inclusive, and the columns stand in the order ReadStoredSamples reads
// them by position. Rows come oldest first within an interface, which is also the order Shift
// writes them back in.
constexpr const char* kSamplesOfBoot =
    "SELECT iface_id,end_ns,start_ns,ifindex,rx_valid,tx_valid,rx_bytes,tx_bytes,rx_counter,"
    "tx_counter FROM samples WHERE end_ns>=? AND end_ns<=? AND boot_id=? ORDER BY iface_id,end_ns";
constexpr const char* kNewestSample = "SELECT max(end_ns) FROM samples WHERE iface_id=?";

base::Result<std::vector<StoredSample>> samplesOfBoot(Db& tx, const std::string& bootID,
                                                      base::Time from, base::Time to) {
  auto stmt = tx.Prepare(kSamplesOfBoot);
  if (!stmt) return base::Fail(stmt.error());
  stmt->Bind(1, base::UnixNanos(from))
      .Bind(2, base::UnixNanos(to))
      .Bind(3, std::string_view(bootID));
  auto out = ReadStoredSamples(*stmt);
  if (!out) return base::Fail(out.error());
  // ReadStoredSamples leaves BootID empty; each row here was selected by this boot, so it is put
  // back before the samples are written again.
  for (StoredSample& sample : *out) sample.Interval.BootID = bootID;
  return out;
}

}  // namespace

base::Result<CommitCounts> Store::Shift(const base::ContextPtr& ctx, base::Time wall,
                                        const std::string& bootID, base::Time from, base::Time to,
                                        base::Duration by) {
  std::lock_guard lock(mu_);
  // Must come before the writer is built, which dereferences unconfirmed_.
  noteUnconfirmed();
  auto tx = Tx::Begin(*db_, ctx);
  if (!tx) return base::Fail(tx.error());
  auto moving = samplesOfBoot(tx->Db(), bootID, from, to);
  if (!moving) return base::Fail(moving.error());
  std::vector<traffic::Contribution> parts;
  // All samples are taken out before one is written back, so a moved sample cannot meet a
  // neighbour still waiting to move: shifted by 10 s, one over 0-10 s would land on the one over
  // 10-20 s.
  for (const StoredSample& s : *moving) {
    if (auto st = TakeOut(tx->Db(), s, parts); !st) {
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
    // max() over no rows still yields one row, holding NULL, so an interface with nothing left has
    // no value here and loses its entry.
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
                        .Counts = counts,
                        .Unconfirmed = &*unconfirmed_};
  for (StoredSample& s : *moving) {
    // TakeOut needed the old times to find the row and its buckets, so the interval moves only
    // now.
    s.Interval.Start += by;
    s.Interval.End += by;
    if (auto st = writer.Write(s.ID, s.Interval); !st) return base::Fail(st.error());
  }
  if (auto st = tx->Commit(); !st) {
    return base::Fail(base::Wrap("confirmando transacción", st.error()));
  }

  // The cache changes only after the commit, so an earlier return leaves lastEnd_ as it was. Ends
  // are assigned here, not raised, because taking samples out can move them back; the ends of the
  // samples just written follow.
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
