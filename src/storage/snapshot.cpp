#include <chrono>
#include <limits>
#include <unordered_set>

#include "storage/pool.h"
#include "storage/rows.h"
#include "storage/series.h"
#include "storage/store.h"
#include "traffic/levels.h"

namespace velandra::storage {
namespace {

// The statements of one snapshot, prepared once and reused for every interface.
class SnapshotReader {
 public:
  static base::Result<SnapshotReader> Prepare(Db& tx) {
    SnapshotReader r;
    for (auto [stmt, sql] :
         {std::pair{&r.buckets_, kReadBuckets}, std::pair{&r.lastRX_, kReadLastRX},
          std::pair{&r.lastTX_, kReadLastTX}}) {
      auto prepared = tx.Prepare(sql);
      if (!prepared) return base::Fail(prepared.error());
      *stmt = std::move(*prepared);
    }
    return r;
  }

  SeriesStmts Stmts() { return {buckets_, lastRX_, lastTX_}; }

 private:
  Stmt buckets_;
  Stmt lastRX_;
  Stmt lastTX_;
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

}  // namespace

base::Status FillSeries(const SeriesStmts& stmts, base::Time wall,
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
  if (auto st = FillSeries(s.Reader.Stmts(), s.Wall, s.Windows, d); !st) return fail(st.error());
  return std::optional<IfaceData>(std::move(d));
}

base::Result<std::unique_ptr<SnapshotStream>> Store::StreamSnapshot(
    const base::ContextPtr& ctx, base::Time wall, const std::vector<std::string>& present,
    const std::vector<traffic::Window>& windows) {
  // Read-only: nothing is ever committed, so the destructor's rollback ends it.
  auto tx = Tx::Begin(*db_, ctx);
  if (!tx) return base::Fail(tx.error());
  // The first read fixes the state that every later read of the stream sees.
  auto list = listDrawn(tx->Db(), wall, present, std::numeric_limits<int64_t>::min());
  if (!list) return base::Fail(list.error());
  auto reader = SnapshotReader::Prepare(tx->Db());
  if (!reader) return base::Fail(reader.error());
  return std::unique_ptr<SnapshotStream>(new SnapshotStream(std::make_unique<SnapshotStream::Impl>(
      ctx, std::move(*tx), std::move(*reader), std::move(list->Drawn), wall, windows)));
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

namespace velandra::storage {

base::Result<DrawList> Store::ListDrawn(const base::ContextPtr& ctx, base::Time wall,
                                        const std::vector<std::string>& present,
                                        base::Time seenSince) {
  // One statement: it reads from one state without a transaction of its own.
  auto conn = db_->Acquire(ctx);
  if (!conn) return base::Fail(conn.error());
  return listDrawn(conn->Db(), wall, present, base::UnixSeconds(seenSince));
}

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
  auto tx = Tx::Begin(*db_, ctx);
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
  if (auto st = FillSeries({**buckets, **lastRX, **lastTX}, wall, windows, iface); !st) {
    return base::Fail(st.error());
  }
  return true;
}

}  // namespace velandra::storage
