#include <chrono>
#include <unordered_set>

#include "storage/pool.h"
#include "storage/rows.h"
#include "storage/store.h"
#include "traffic/levels.h"

namespace velandra::storage {
namespace {

base::Status deleteAged(Db& tx, base::Time wall) {
  auto samples = tx.Prepare("DELETE FROM samples WHERE end_ns < ?");
  if (!samples) return base::Fail(samples.error());
  if (auto st = samples->Bind(1, base::UnixNanos(wall - traffic::kSampleRetention)).Run(); !st)
    return st;
  // A bucket has aged when it ends before the cut: bucket+level < cut. Written
  // as a bound on the bucket alone, so that the index on (level, bucket) seeks
  // to the aged rows instead of reading every row of the level.
  auto buckets = tx.Prepare("DELETE FROM aggregates WHERE level=? AND bucket < ?");
  if (!buckets) return base::Fail(buckets.error());
  for (const auto& row : traffic::kLevels) {
    const int64_t cut = base::UnixSeconds(wall - row.Retention);
    auto st = buckets->Bind(1, row.Level).Bind(2, cut - row.Level).Run();
    if (!st) return st;
  }
  return {};
}

// Registered interfaces with no samples and no buckets left that are not present.
base::Result<std::vector<Iface>> findEmpty(Db& tx, const std::vector<std::string>& present) {
  const std::unordered_set<std::string> presentSet(present.begin(), present.end());
  auto rows = tx.Prepare(
      "SELECT id,name,file_base,last_seen FROM interfaces "
      "WHERE NOT EXISTS(SELECT 1 FROM aggregates WHERE aggregates.iface_id=interfaces.id) "
      "AND NOT EXISTS(SELECT 1 FROM samples WHERE samples.iface_id=interfaces.id)");
  if (!rows) return base::Fail(rows.error());
  std::vector<Iface> out;
  for (;;) {
    auto row = rows->Step();
    if (!row) return base::Fail(row.error());
    if (!*row) break;
    Iface iface = ReadIface(*rows);
    if (!presentSet.contains(iface.Name)) out.push_back(std::move(iface));
  }
  return out;
}

}  // namespace

base::Result<std::vector<Iface>> Store::Cleanup(const base::ContextPtr& ctx, base::Time wall,
                                                const std::vector<std::string>& present) {
  std::lock_guard lock(mu_);
  auto tx = Tx::Begin(*db_, ctx);
  if (!tx) return base::Fail(tx.error());
  if (auto st = deleteAged(tx->Db(), wall); !st) return base::Fail(st.error());
  auto removed = findEmpty(tx->Db(), present);
  if (!removed) return base::Fail(removed.error());
  {
    auto drop = tx->Db().Prepare("DELETE FROM interfaces WHERE id=?");
    if (!drop) return base::Fail(drop.error());
    for (const auto& iface : *removed) {
      if (auto st = drop->Bind(1, iface.ID).Run(); !st) return base::Fail(st.error());
    }
  }
  if (auto st = tx->Commit(); !st) return base::Fail(st.error());

  for (const auto& iface : *removed) {
    ifaces_.erase(iface.Name);
    bases_.erase(iface.FileBase);
    lastEnd_.erase(iface.ID);
  }
  return removed;
}

}  // namespace velandra::storage
