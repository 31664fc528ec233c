#include <chrono>
#include <unordered_set>

#include "storage/pool.h"
#include "storage/rows.h"
#include "storage/store.h"
#include "traffic/levels.h"

namespace velandra::storage {
namespace {

// The statements of one snapshot, prepared once and reused for every interface.
class SnapshotReader {
 public:
  static base::Result<SnapshotReader> Prepare(Db& tx) {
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
      auto prepared = tx.Prepare(sql);
      if (!prepared) return base::Fail(prepared.error());
      *stmt = std::move(*prepared);
    }
    return r;
  }

  // The buckets of one interface and level whose start lies in [from, to], ascending.
  base::Result<std::vector<traffic::Bucket>> ReadBuckets(int64_t id, int64_t level, int64_t from,
                                                         int64_t to) {
    buckets_.Bind(1, id).Bind(2, level).Bind(3, from).Bind(4, to);
    return StepBuckets(buckets_);
  }

  // The newest sample of the interface that is valid in the direction, if any.
  base::Result<std::optional<traffic::Last>> ReadLast(int64_t id, bool rx) {
    Stmt& stmt = rx ? lastRX_ : lastTX_;
    stmt.Bind(1, id);
    auto row = stmt.Step();
    std::optional<traffic::Last> last;
    if (row && *row) last = traffic::Last{base::FromUnixNanos(stmt.Int64(0)), stmt.Real(1)};
    stmt.Reset();
    if (!row) return base::Fail(row.error());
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
  const int64_t coarsest = traffic::kLevels.back().Level;
  auto rows = tx.Prepare(
      "SELECT id,name,file_base,last_seen,EXISTS(SELECT 1 FROM aggregates "
      "WHERE aggregates.iface_id=interfaces.id AND level=? AND bucket>=?) "
      "FROM interfaces ORDER BY name");
  if (!rows) return base::Fail(rows.error());
  rows->Bind(1, coarsest).Bind(2, base::UnixSeconds(wall - traffic::kListedFor) - coarsest);
  std::vector<IfaceData> out;
  for (;;) {
    auto row = rows->Step();
    if (!row) return base::Fail(row.error());
    if (!*row) break;
    IfaceData d;
    static_cast<Iface&>(d) = ReadIface(*rows);
    d.Present = presentSet.contains(d.Name);
    if (d.Present || rows->Int64(4) != 0) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

struct SnapshotStream::Impl {
  Impl(base::ContextPtr c, Tx t, SnapshotReader r, std::vector<IfaceData> l, base::Time wall,
       std::vector<traffic::Window> w)
      : Ctx(std::move(c)),
        Tx(std::move(t)),
        Reader(std::move(r)),
        List(std::move(l)),
        Wall(wall),
        Windows(std::move(w)) {}

  // A pass reads much of the file once; its pages need not stay cached in
  // the connection until the next pass, which reads them anew anyway.
  ~Impl() {
    Tx.Rollback();
    ::sqlite3_db_release_memory(Tx.Db().Raw());
  }

  base::ContextPtr Ctx;
  // Declared first: the transaction ends after its statements are finalised.
  storage::Tx Tx;
  SnapshotReader Reader;
  std::vector<IfaceData> List;
  base::Time Wall;
  std::vector<traffic::Window> Windows;
  size_t Next = 0;
  bool Failed = false;
};

SnapshotStream::SnapshotStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SnapshotStream::~SnapshotStream() = default;

size_t SnapshotStream::Size() const { return impl_->List.size(); }

base::Result<std::optional<IfaceData>> SnapshotStream::Next() {
  Impl& s = *impl_;
  if (s.Failed) return base::Fail("instantánea interrumpida por un error anterior");
  if (s.Next >= s.List.size()) return std::optional<IfaceData>{};
  auto fail = [&s](const base::Error& err) -> base::Result<std::optional<IfaceData>> {
    s.Failed = true;
    return base::Fail(err);
  };
  // A short read may finish before SQLite looks at the context; ask before each interface.
  if (s.Ctx && s.Ctx->Done()) return fail(s.Ctx->Err().value_or(base::kErrCanceled));
  IfaceData d = std::move(s.List[s.Next++]);
  const int64_t to = base::UnixSeconds(s.Wall);
  for (const auto& w : s.Windows) {
    // One bucket length further back, so the bucket holding the window's start is included.
    const int64_t from = base::UnixSeconds(s.Wall - w.Length) - w.Level;
    auto buckets = s.Reader.ReadBuckets(d.ID, w.Level, from, to);
    if (!buckets) return fail(buckets.error());
    d.Series[w.Level] = std::move(*buckets);
  }
  auto rx = s.Reader.ReadLast(d.ID, true);
  if (!rx) return fail(rx.error());
  d.LastRX = *rx;
  auto txLast = s.Reader.ReadLast(d.ID, false);
  if (!txLast) return fail(txLast.error());
  d.LastTX = *txLast;
  return std::optional<IfaceData>(std::move(d));
}

base::Result<std::unique_ptr<SnapshotStream>> Store::StreamSnapshot(
    const base::ContextPtr& ctx, base::Time wall, const std::vector<std::string>& present,
    const std::vector<traffic::Window>& windows) {
  // Read-only: nothing is ever committed, so the destructor's rollback ends it.
  auto tx = Tx::Begin(*db_, ctx);
  if (!tx) return base::Fail(tx.error());
  // The first read fixes the state that every later read of the stream sees.
  auto list = listIfaces(tx->Db(), wall, present);
  if (!list) return base::Fail(list.error());
  auto reader = SnapshotReader::Prepare(tx->Db());
  if (!reader) return base::Fail(reader.error());
  return std::unique_ptr<SnapshotStream>(new SnapshotStream(std::make_unique<SnapshotStream::Impl>(
      ctx, std::move(*tx), std::move(*reader), std::move(*list), wall, windows)));
}

base::Result<std::vector<IfaceData>> Store::Snapshot(const base::ContextPtr& ctx, base::Time wall,
                                                     const std::vector<std::string>& present,
                                                     const std::vector<traffic::Window>& windows) {
  auto stream = StreamSnapshot(ctx, wall, present, windows);
  if (!stream) return base::Fail(stream.error());
  std::vector<IfaceData> out;
  out.reserve((*stream)->Size());
  for (;;) {
    auto next = (*stream)->Next();
    if (!next) return base::Fail(next.error());
    if (!*next) return out;
    out.push_back(std::move(**next));
  }
}

}  // namespace velandra::storage
