// The per-step commit: one transaction registers the step's names, raises
// their last_seen and stores the step's intervals.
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

constexpr const char* kTouchInterface =
    "UPDATE interfaces SET last_seen=max(last_seen,?) WHERE id=?";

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
