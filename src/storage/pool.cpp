#include "storage/pool.h"

#include <sys/stat.h>

#include <chrono>

namespace velandra::storage {
namespace {

// How often a caller waiting for a connection looks at its context.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

}  // namespace

Conn::~Conn() {
  if (db_) pool_->release(std::move(db_), generation_);
}

Pool::~Pool() { Close(); }

base::Result<Conn> Pool::Acquire(const base::ContextPtr& ctx) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return base::Fail("la base de datos ya está cerrada");
    if (!idle_.empty()) {
      std::unique_ptr<Db> db = std::move(idle_.back());
      idle_.pop_back();
      db->SetContext(ctx);
      return Conn(this, std::move(db), generation_);
    }
    // A path that names another file leaves only the connections open.
    const bool elsewhere = pinned_ && !namesPinned();
    if (elsewhere && open_ == 0) return base::Fail("ninguna conexión abierta con la base");
    if (open_ < maxOpen_ && !elsewhere) break;
    if (ctx && ctx->Done()) return base::Fail(ctx->Err().value_or(base::kErrCanceled));
    returned_.wait_for(lock, kWaitSlice);
  }
  // Reserve the slot, then open without the lock: opening touches the disk.
  ++open_;
  const bool create = !created_;
  lock.unlock();
  auto opened = create ? Db::Open(path_) : Db::OpenExisting(path_);
  lock.lock();
  const bool ours = namesPinned();
  if (opened && !ours) {
    // Another file was put at the path while it opened: not ours to use, and
    // the log beside the path is still the open history's, which a checkpoint
    // on close would write into that file and delete.
    lock.unlock();
    (*opened)->SkipCheckpointOnClose();
    opened->reset();
    opened = base::Fail("la ruta de la base nombra otro fichero");
    lock.lock();
  }
  if (!opened) {
    --open_;
    returned_.notify_one();
    // No file, or another one, at the path: one of those open will do.
    if (!ours && open_ > 0) {
      lock.unlock();
      return Acquire(ctx);
    }
    return base::Fail(opened.error());
  }
  created_ = true;
  (*opened)->SetContext(ctx);
  return Conn(this, std::move(*opened), generation_);
}

void Pool::Pin(dev_t dev, ino_t ino) {
  std::lock_guard lock(mu_);
  pinned_ = true;
  dev_ = dev;
  ino_ = ino;
}

bool Pool::namesPinned() const {
  if (!pinned_) return true;
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

base::Result<Conn> Pool::AcquireOpen(const base::ContextPtr& ctx) {
  std::unique_lock lock(mu_);
  while (!closed_ && idle_.empty()) {
    if (open_ == 0) return base::Fail("ninguna conexión abierta con la base");
    if (ctx && ctx->Done()) return base::Fail(ctx->Err().value_or(base::kErrCanceled));
    returned_.wait_for(lock, kWaitSlice);
  }
  if (closed_) return base::Fail("la base de datos ya está cerrada");
  std::unique_ptr<Db> db = std::move(idle_.back());
  idle_.pop_back();
  db->SetContext(ctx);
  return Conn(this, std::move(db), generation_);
}

void Pool::Retire() {
  std::lock_guard lock(mu_);
  ++generation_;
  open_ -= static_cast<int>(idle_.size());
  // The path's log and shared memory are the new file's now.
  for (const std::unique_ptr<Db>& db : idle_) db->SkipCheckpointOnClose();
  idle_.clear();
  returned_.notify_all();
}

void Pool::release(std::unique_ptr<Db> db, uint64_t generation) {
  db->SetContext(nullptr);
  // A connection still inside a transaction would hold its locks for the next
  // caller; one that cannot leave it is closed rather than reused.
  if (db->InTransaction()) (void)db->Exec("ROLLBACK");
  std::lock_guard lock(mu_);
  if (db->InTransaction() || generation != generation_) {
    if (generation != generation_) db->SkipCheckpointOnClose();
    db.reset();
    --open_;
  } else {
    idle_.push_back(std::move(db));
  }
  returned_.notify_one();
}

void Pool::ReleaseIdleMemory() {
  std::lock_guard lock(mu_);
  for (const std::unique_ptr<Db>& db : idle_) ::sqlite3_db_release_memory(db->Raw());
}

void Pool::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  open_ -= static_cast<int>(idle_.size());
  idle_.clear();
}

base::Result<Tx> Tx::begin(Pool& pool, const base::ContextPtr& ctx, const char* sql) {
  if (ctx && ctx->Done()) return base::Fail(ctx->Err().value_or(base::kErrCanceled));
  auto conn = pool.Acquire(ctx);
  if (!conn) return base::Fail(conn.error());
  if (auto st = (*conn)->Exec(sql); !st) return base::Fail(st.error());
  return Tx(std::move(*conn), ctx);
}

base::Result<Tx> Tx::Begin(Pool& pool, const base::ContextPtr& ctx) {
  return begin(pool, ctx, "BEGIN IMMEDIATE");
}

base::Result<Tx> Tx::BeginRead(Pool& pool, const base::ContextPtr& ctx) {
  return begin(pool, ctx, "BEGIN");
}

base::Status Tx::Commit() {
  if (ctx_ && ctx_->Done()) return base::Fail(ctx_->Err().value_or(base::kErrCanceled));
  conn_->SetContext(nullptr);
  auto st = conn_->Exec("COMMIT");
  // A failed COMMIT may leave the transaction open (a busy lock); the rollback
  // in the destructor then undoes it.
  if (st) open_ = false;
  return st;
}

void Tx::Rollback() {
  if (!open_ || !conn_) return;
  open_ = false;
  conn_->SetContext(nullptr);
  if (conn_->InTransaction()) (void)conn_->Exec("ROLLBACK");
}

}  // namespace velandra::storage
