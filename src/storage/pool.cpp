#include "storage/pool.h"

#include <chrono>

namespace velandra::storage {
namespace {

// How often a caller waiting for a connection looks at its context.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

}  // namespace

Conn::~Conn() {
  if (db_) pool_->release(std::move(db_));
}

Pool::~Pool() { close(); }

base::Result<Conn> Pool::acquire(const base::ContextPtr& ctx) {
  std::unique_lock lock(mu_);
  if (closed_) return base::Fail("la base de datos ya está cerrada");
  while (idle_.empty() && open_ >= maxOpen_) {
    if (ctx && ctx->Done()) return base::Fail(ctx->Err().value_or(base::kErrCanceled));
    returned_.wait_for(lock, kWaitSlice);
  }
  std::unique_ptr<Db> db;
  if (!idle_.empty()) {
    db = std::move(idle_.back());
    idle_.pop_back();
  } else {
    // Reserve the slot, then open without the lock: opening touches the disk.
    ++open_;
    lock.unlock();
    auto opened = Db::Open(path_);
    lock.lock();
    if (!opened) {
      --open_;
      returned_.notify_one();
      return base::Fail(opened.error());
    }
    db = std::move(*opened);
  }
  db->setContext(ctx);
  return Conn(this, std::move(db));
}

void Pool::release(std::unique_ptr<Db> db) {
  db->setContext(nullptr);
  // A connection still inside a transaction would hold its locks for the next
  // caller; one that cannot leave it is closed rather than reused.
  if (db->inTransaction()) (void)db->exec("ROLLBACK");
  std::lock_guard lock(mu_);
  if (db->inTransaction()) {
    db.reset();
    --open_;
  } else {
    idle_.push_back(std::move(db));
  }
  returned_.notify_one();
}

void Pool::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  open_ -= static_cast<int>(idle_.size());
  idle_.clear();
}

base::Result<Tx> Tx::begin(Pool& pool, const base::ContextPtr& ctx) {
  if (ctx && ctx->Done()) return base::Fail(ctx->Err().value_or(base::kErrCanceled));
  auto conn = pool.acquire(ctx);
  if (!conn) return base::Fail(conn.error());
  if (auto st = (*conn)->exec("BEGIN"); !st) return base::Fail(st.error());
  return Tx(std::move(*conn), ctx);
}

base::Status Tx::commit() {
  if (ctx_ && ctx_->Done()) return base::Fail(ctx_->Err().value_or(base::kErrCanceled));
  conn_->setContext(nullptr);
  auto st = conn_->exec("COMMIT");
  // A failed COMMIT may leave the transaction open (a busy lock); the rollback
  // in the destructor then undoes it.
  if (st) open_ = false;
  return st;
}

void Tx::rollback() {
  if (!open_ || !conn_) return;
  open_ = false;
  conn_->setContext(nullptr);
  if (conn_->inTransaction()) (void)conn_->exec("ROLLBACK");
}

}  // namespace velandra::storage
