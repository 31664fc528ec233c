// The per-step commit: one transaction registers the step's names, raises
// their last_seen and stores the step's intervals.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sampler/interval.h"
#include "storage/interval_writer.h"
#include "storage/pending_registry.h"
#include "storage/pool.h"
#include "storage/store.h"

namespace velandra::storage {
namespace {

// One run of consecutive ids, all present: at a host whose interfaces are all
// there, one statement for the whole step instead of one per interface.
constexpr const char* kTouchInterfaces =
    "UPDATE interfaces SET last_seen=max(last_seen,?1) WHERE id BETWEEN ?2 AND ?3";

// Ids per statement of kTouchInterfaces. A statement over many rows keeps the
// pages it changes in a statement journal, which past 64 KiB becomes a
// temporary file that every later statement of the transaction writes its
// pages to as well; 256 rows of the longest names and bases stay well below.
constexpr int64_t kIDsPerTouch = 256;

struct IDRun {
  int64_t First = 0;
  int64_t Last = 0;
};

// The runs of consecutive ids among those of `ids`, the step's present names.
// Interfaces registered together have consecutive ids, so a host whose
// interfaces are all there needs few runs; no absent id lies inside one.
std::vector<IDRun> presentRuns(const std::unordered_map<std::string_view, int64_t>& ids) {
  std::vector<int64_t> present;
  present.reserve(ids.size());
  for (const auto& [name, id] : ids) present.push_back(id);
  std::sort(present.begin(), present.end());
  std::vector<IDRun> runs;
  for (const int64_t id : present) {
    if (!runs.empty() && runs.back().Last + 1 == id) {
      runs.back().Last = id;
    } else {
      runs.push_back({id, id});
    }
  }
  return runs;
}

base::Status touch(Db& db, const std::vector<IDRun>& runs, int64_t now) {
  // Kept prepared by the connection: at one interface, compiling it was most
  // of a step's cost.
  auto stmt = db.Cached(kTouchInterfaces);
  if (!stmt) return base::Fail(stmt.error());
  for (const IDRun& run : runs) {
    for (int64_t first = run.First; first <= run.Last; first += kIDsPerTouch) {
      const int64_t last = std::min(run.Last, first + kIDsPerTouch - 1);
      if (auto st = (*stmt)->Bind(1, now).Bind(2, first).Bind(3, last).Run(); !st) return st;
    }
  }
  return {};
}

}  // namespace

void Store::noteUnconfirmed() {
  if (unconfirmed_) {
    // An interface the retention dropped since may give its id to a new one.
    std::erase_if(*unconfirmed_, [&](const auto& e) { return !lastEnd_.contains(e.first); });
    return;
  }
  unconfirmed_.emplace();
  for (const auto& [name, iface] : ifaces_) {
    const auto end = lastEnd_.find(iface.ID);
    const int64_t after = base::UnixNanos(iface.LastSeen + kConfirmedSlack);
    if (end != lastEnd_.end() && end->second > after) (*unconfirmed_)[iface.ID] = after;
  }
}

base::Result<CommitCounts> Store::Commit(const base::ContextPtr& ctx, base::Time wall,
                                         const std::vector<std::string>& present,
                                         const std::vector<sampler::Interval>& intervals) {
  std::lock_guard lock(mu_);
  noteUnconfirmed();
  auto tx = Tx::Begin(*db_, ctx);
  if (!tx) return base::Fail(tx.error());
  PendingRegistry pending;
  const StepTimes step = StepTimesAt(wall);

  // Every name of the step is looked up or registered once; the intervals find
  // their id here. The keys are the caller's strings, alive until we return.
  std::unordered_map<std::string_view, int64_t> ids;
  ids.reserve(present.size());
  // The cached records of the present names, whose last_seen rises once the
  // step is durable.
  std::vector<Iface*> seen;
  seen.reserve(present.size());

  for (const auto& name : present) {
    auto [slot, fresh] = ids.try_emplace(name, 0);
    if (!fresh) continue;
    if (auto it = ifaces_.find(name); it != ifaces_.end()) {
      slot->second = it->second.ID;
      seen.push_back(&it->second);
    } else {
      auto id = registerName(*tx, pending, name, step.Now);
      if (!id) return base::Fail(id.error());
      slot->second = *id;
    }
  }
  // Taken before the intervals, which add names not present to ids.
  const std::vector<IDRun> runs = presentRuns(ids);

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
                        .Counts = counts,
                        .Unconfirmed = &*unconfirmed_};
  for (const auto& interval : intervals) {
    auto [slot, fresh] = ids.try_emplace(interval.Name, 0);
    if (fresh) {
      auto id = registerName(*tx, pending, interval.Name, step.Now);
      if (!id) return base::Fail(id.error());
      slot->second = *id;
    }
    if (auto st = writer.Write(slot->second, interval); !st) return base::Fail(st.error());
  }
  // Last, so that a statement journal grown past memory after all would cost
  // no later statement a temporary file.
  if (auto st = touch(tx->Db(), runs, step.Now); !st) return base::Fail(st.error());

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
  for (const auto& [id, end] : pending.Ends) RaiseEnd(lastEnd_, id, end);
  return counts;
}

}  // namespace velandra::storage
