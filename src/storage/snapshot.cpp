#include <chrono>
#include <unordered_set>

#include "storage/pool.h"
#include "storage/store.h"
#include "traffic/levels.h"

namespace velandra::storage {
namespace {

// The statements of one snapshot, prepared once and reused for every interface.
class SnapshotReader {
 public:
  static base::Result<SnapshotReader> prepare(Db& tx) {
    SnapshotReader r;
    for (auto [stmt, sql] : {
             std::pair{&r.buckets_,
                       "SELECT bucket,rx_bytes,tx_bytes,rx_secs,tx_secs,rx_max,tx_max "
                       "FROM aggregates WHERE iface_id=? AND level=? AND bucket>=? AND bucket<=? "
                       "ORDER BY bucket"},
             std::pair{&r.lastRX_,
                       "SELECT end_ns,rx_bps FROM samples WHERE iface_id=? AND rx_valid=1\n\t\t"
                       "ORDER BY end_ns DESC LIMIT 1"},
             std::pair{&r.lastTX_,
                       "SELECT end_ns,tx_bps FROM samples WHERE iface_id=? AND tx_valid=1\n\t\t"
                       "ORDER BY end_ns DESC LIMIT 1"},
         }) {
      auto prepared = tx.prepare(sql);
      if (!prepared) return base::fail(prepared.error());
      *stmt = std::move(*prepared);
    }
    return r;
  }

  // The buckets of one interface and level whose start lies in [from, to], ascending.
  base::Result<std::vector<traffic::Bucket>> readBuckets(int64_t id, int64_t level, int64_t from,
                                                         int64_t to) {
    std::vector<traffic::Bucket> out;
    buckets_.bind(1, id).bind(2, level).bind(3, from).bind(4, to);
    for (;;) {
      auto row = buckets_.step();
      if (!row) {
        buckets_.reset();
        return base::fail(row.error());
      }
      if (!*row) break;
      traffic::Bucket b;
      b.Start = base::from_unix_seconds(buckets_.int64(0));
      b.RXBytes = buckets_.real(1);
      b.TXBytes = buckets_.real(2);
      b.RXSecs = buckets_.real(3);
      b.TXSecs = buckets_.real(4);
      b.RXMax = buckets_.real(5);
      b.TXMax = buckets_.real(6);
      out.push_back(b);
    }
    buckets_.reset();
    return out;
  }

  // The newest sample of the interface that is valid in the direction, if any.
  base::Result<std::optional<traffic::Last>> readLast(int64_t id, bool rx) {
    Stmt& stmt = rx ? lastRX_ : lastTX_;
    stmt.bind(1, id);
    auto row = stmt.step();
    std::optional<traffic::Last> last;
    if (row && *row) last = traffic::Last{base::from_unix_nanos(stmt.int64(0)), stmt.real(1)};
    stmt.reset();
    if (!row) return base::fail(row.error());
    return last;
  }

 private:
  Stmt buckets_;
  Stmt lastRX_;
  Stmt lastTX_;
};

// The registered interfaces to draw, in byte order of their names, without their series.
base::Result<std::vector<IfaceData>> listIfaces(Db& tx, base::Time wall,
                                                const std::vector<std::string>& present) {
  const std::unordered_set<std::string> presentSet(present.begin(), present.end());
  const int64_t coarsest = traffic::Levels.back().Level;
  auto rows = tx.prepare(
      "SELECT id,name,file_base,last_seen,EXISTS(SELECT 1 FROM aggregates "
      "WHERE aggregates.iface_id=interfaces.id AND level=? AND bucket>=?) "
      "FROM interfaces ORDER BY name");
  if (!rows) return base::fail(rows.error());
  rows->bind(1, coarsest).bind(2, base::unix_seconds(wall - traffic::kListedFor) - coarsest);
  std::vector<IfaceData> out;
  for (;;) {
    auto row = rows->step();
    if (!row) return base::fail(row.error());
    if (!*row) break;
    IfaceData d;
    d.ID = rows->int64(0);
    d.Name = rows->text(1);
    d.FileBase = rows->text(2);
    d.LastSeen = base::from_unix_seconds(rows->int64(3));
    d.Present = presentSet.contains(d.Name);
    if (d.Present || rows->int64(4) != 0) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

base::Result<std::vector<IfaceData>> Store::Snapshot(const base::ContextPtr& ctx, base::Time wall,
                                                     const std::vector<std::string>& present,
                                                     const std::vector<traffic::Window>& windows) {
  // Read-only: nothing is ever committed, so the destructor's rollback ends it.
  auto tx = Tx::begin(*db_, ctx);
  if (!tx) return base::fail(tx.error());
  auto list = listIfaces(tx->db(), wall, present);
  if (!list) return base::fail(list.error());
  auto reader = SnapshotReader::prepare(tx->db());
  if (!reader) return base::fail(reader.error());

  const int64_t to = base::unix_seconds(wall);
  for (auto& d : *list) {
    for (const auto& w : windows) {
      // One bucket length further back, so the bucket holding the window's start is included.
      const int64_t from = base::unix_seconds(wall - w.Length) - w.Level;
      auto buckets = reader->readBuckets(d.ID, w.Level, from, to);
      if (!buckets) return base::fail(buckets.error());
      d.Series[w.Level] = std::move(*buckets);
    }
    auto rx = reader->readLast(d.ID, true);
    if (!rx) return base::fail(rx.error());
    d.LastRX = *rx;
    auto txLast = reader->readLast(d.ID, false);
    if (!txLast) return base::fail(txLast.error());
    d.LastTX = *txLast;
  }
  return list;
}

}  // namespace velandra::storage
