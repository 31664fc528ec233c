#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "storage/names.h"
#include "storage/pending_registry.h"
#include "storage/pool.h"
#include "storage/rows.h"
#include "storage/store.h"

namespace velandra::storage {

base::Status Store::loadCaches(const base::ContextPtr& ctx) {
  ifaces_.clear();
  bases_.clear();
  lastEnd_.clear();
  auto conn = db_->Acquire(ctx);
  if (!conn) return base::Fail(base::Wrap("leyendo interfaces", conn.error()));
  auto rows = (*conn)->Prepare(
      "SELECT id,name,file_base,last_seen,"
      "COALESCE((SELECT max(end_ns) FROM samples WHERE iface_id=interfaces.id),0) "
      "FROM interfaces");
  if (!rows) return base::Fail(base::Wrap("leyendo interfaces", rows.error()));
  for (;;) {
    auto row = rows->Step();
    if (!row) return base::Fail(row.error());
    if (!*row) break;
    Iface iface = ReadIface(*rows);
    bases_.insert(iface.FileBase);
    lastEnd_[iface.ID] = rows->Int64(4);
    ifaces_[iface.Name] = std::move(iface);
  }
  return {};
}

base::Result<int64_t> Store::registerName(Tx& tx, PendingRegistry& pending, const std::string& name,
                                          int64_t now) {
  if (auto it = ifaces_.find(name); it != ifaces_.end()) return it->second.ID;
  if (auto it = pending.Ifaces.find(name); it != pending.Ifaces.end()) return it->second.ID;

  auto failed = [&](const base::Error& cause) {
    return base::Fail(base::Wrap(fmt::format("registrando interfaz {}", base::Quote(name)), cause));
  };
  std::string base = UniqueBase(name, [&](const std::string& candidate) {
    return bases_.contains(candidate) || pending.Bases.contains(candidate);
  });
  auto insert =
      tx.Db().Cached("INSERT INTO interfaces(name,file_base,first_seen,last_seen) VALUES(?,?,?,?)");
  if (!insert) return failed(insert.error());
  auto st = (*insert)
                ->Bind(1, std::string_view(name))
                .Bind(2, std::string_view(base))
                .Bind(3, now)
                .Bind(4, now)
                .Run();
  if (!st) return failed(st.error());

  const int64_t id = tx.Db().LastInsertRowid();
  pending.Ifaces[name] = Iface{id, name, base, base::FromUnixSeconds(now)};
  pending.Bases.insert(std::move(base));
  return id;
}

base::Time Store::NewestEnd() {
  std::lock_guard lock(mu_);
  int64_t newest = 0;
  for (const auto& [id, end] : lastEnd_) newest = std::max(newest, end);
  return newest == 0 ? base::Time{} : base::FromUnixNanos(newest);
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

}  // namespace velandra::storage
