// The rendering pass's reads: the list of what to draw, then each
// interface's series in a read transaction of its own.
#include <chrono>
#include <unordered_set>

#include "storage/pool.h"
#include "storage/rows.h"
#include "storage/store.h"
#include "traffic/levels.h"

namespace velandra::storage {
namespace {

constexpr const char* kReadBuckets =
    "SELECT bucket,rx_bytes,tx_bytes,rx_secs,tx_secs,rx_max,tx_max "
    "FROM aggregates WHERE iface_id=? AND level=? AND bucket>=? AND bucket<=? "
    "ORDER BY bucket";
constexpr const char* kReadLastRX =
    "SELECT end_ns,rx_bps FROM samples WHERE iface_id=? AND rx_valid=1\n\t\t"
    "ORDER BY end_ns DESC LIMIT 1";
constexpr const char* kReadLastTX =
    "SELECT end_ns,tx_bps FROM samples WHERE iface_id=? AND tx_valid=1\n\t\t"
    "ORDER BY end_ns DESC LIMIT 1";

// The three statements above, on the connection that reads.
struct SeriesStmts {
  Stmt& Buckets;
  Stmt& LastRX;
  Stmt& LastTX;
};

// The registered interfaces, split into those to draw (in byte order of their
// names, without their series) and the rest. An absent one last seen before
// `seenSince` is not drawn, whatever its history; its buckets are not looked at.
base::Result<DrawList> listDrawn(Db& db, base::Time wall, const std::vector<std::string>& present,
                                 int64_t seenSince) {
  const std::unordered_set<std::string> presentSet(present.begin(), present.end());
  const int64_t coarsest = traffic::kLevels.back().Level;
  auto rows = db.Cached(
      "SELECT id,name,file_base,last_seen,CASE WHEN last_seen>=?3 THEN EXISTS(SELECT 1 FROM "
      "aggregates WHERE aggregates.iface_id=interfaces.id AND level=?1 AND bucket>=?2) ELSE 0 END "
      "FROM interfaces ORDER BY name");
  if (!rows) return base::Fail(rows.error());
  (*rows)
      ->Bind(1, coarsest)
      .Bind(2, base::UnixSeconds(wall - traffic::kListedFor) - coarsest)
      .Bind(3, seenSince);
  DrawList out;
  for (;;) {
    auto row = (*rows)->Step();
    if (!row) return base::Fail(row.error());
    if (!*row) break;
    IfaceData d;
    static_cast<Iface&>(d) = ReadIface(**rows);
    d.Present = presentSet.contains(d.Name);
    if (d.Present || (*rows)->Int64(4) != 0) {
      out.Drawn.push_back(std::move(d));
    } else {
      out.Hidden.push_back(static_cast<Iface&&>(std::move(d)));
    }
  }
  return out;
}

// Sets d.Series (one list per window's level), d.LastRX and d.LastTX, as of `wall`.
base::Status fillSeries(const SeriesStmts& stmts, base::Time wall,
                        const std::vector<traffic::Window>& windows, IfaceData& d) {
  const int64_t to = base::UnixSeconds(wall);
  for (const auto& w : windows) {
    // One bucket length further back, so the bucket holding the window's start is included.
    const int64_t from = base::UnixSeconds(wall - w.Length) - w.Level;
    stmts.Buckets.Bind(1, d.ID).Bind(2, w.Level).Bind(3, from).Bind(4, to);
    auto buckets = StepBuckets(stmts.Buckets);
    if (!buckets) return base::Fail(buckets.error());
    d.Series[w.Level] = std::move(*buckets);
  }
  for (auto [stmt, last] :
       {std::pair{&stmts.LastRX, &d.LastRX}, std::pair{&stmts.LastTX, &d.LastTX}}) {
    stmt->Bind(1, d.ID);
    auto row = stmt->Step();
    last->reset();
    if (row && *row) *last = traffic::Last{base::FromUnixNanos(stmt->Int64(0)), stmt->Real(1)};
    stmt->Reset();
    if (!row) return base::Fail(row.error());
  }
  return {};
}

}  // namespace

base::Result<DrawList> Store::ListDrawn(const base::ContextPtr& ctx, base::Time wall,
                                        const std::vector<std::string>& present,
                                        base::Time seenSince) {
  // A short read may finish before SQLite looks at the context; ask first.
  if (ctx && ctx->Done()) return base::Fail(ctx->Err().value_or(base::kErrCanceled));
  // One statement: it reads from one state without a transaction of its own.
  auto conn = db_->Acquire(ctx);
  if (!conn) return base::Fail(conn.error());
  return listDrawn(conn->Db(), wall, present, base::UnixSeconds(seenSince));
}

void Store::ReleaseCache() { db_->ReleaseIdleMemory(); }

base::Result<bool> Store::ReadSeries(const base::ContextPtr& ctx, base::Time wall,
                                     const std::vector<traffic::Window>& windows,
                                     IfaceData& iface) {
  // A short read may finish before SQLite looks at the context; ask first.
  if (ctx && ctx->Done()) return base::Fail(ctx->Err().value_or(base::kErrCanceled));
  readers_.acquire();
  struct Release {
    std::counting_semaphore<kReadConnections>& Sem;
    ~Release() { Sem.release(); }
  } release{readers_};
  auto tx = Tx::BeginRead(*db_, ctx);
  if (!tx) return base::Fail(tx.error());
  Db& db = tx->Db();
  auto row = db.Cached("SELECT last_seen FROM interfaces WHERE id=?");
  auto buckets = db.Cached(kReadBuckets);
  auto lastRX = db.Cached(kReadLastRX);
  auto lastTX = db.Cached(kReadLastTX);
  for (const auto* stmt : {&row, &buckets, &lastRX, &lastTX}) {
    if (!*stmt) return base::Fail(stmt->error());
  }
  // The first read fixes the state that the interface's other reads see.
  (*row)->Bind(1, iface.ID);
  auto found = (*row)->Step();
  if (!found) return base::Fail(found.error());
  if (!*found) return false;
  iface.LastSeen = base::FromUnixSecondsSaturating((*row)->Int64(0));
  if (auto st = fillSeries({**buckets, **lastRX, **lastTX}, wall, windows, iface); !st) {
    return base::Fail(st.error());
  }
  return true;
}

}  // namespace velandra::storage
