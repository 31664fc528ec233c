// The connection pool (at most a few connections to one file), the lease of
// one connection (`Conn`) and a transaction on it (`Tx`).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "storage/db.h"

namespace velandra::storage {

class Pool;

// One connection lent to one caller; it goes back to the pool when the lease ends.
class Conn {
 public:
  // `generation` is the pool's when the connection was opened (see Pool::Retire).
  Conn(Pool* pool, std::unique_ptr<storage::Db> db, uint64_t generation)
      : pool_(pool), db_(std::move(db)), generation_(generation) {}
  ~Conn();
  Conn(Conn&& other) noexcept = default;
  Conn& operator=(Conn&&) = delete;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  storage::Db& Db() { return *db_; }
  storage::Db* operator->() { return db_.get(); }
  // False once moved from.
  explicit operator bool() const { return db_ != nullptr; }

 private:
  Pool* pool_;
  std::unique_ptr<storage::Db> db_;
  uint64_t generation_;
};

class Pool {
 public:
  Pool(std::string path, int maxOpen) : path_(std::move(path)), maxOpen_(maxOpen) {}
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An idle connection, or a new one while fewer than maxOpen are open; else
  // waits for one to come back. Statements on it stop once `ctx` is cancelled.
  //
  // Only the pool's first connection may create the file: once it exists, a
  // later connection that finds it gone must not put an empty history in its
  // place. Once pinned, a new connection is opened only while the path names
  // the pinned file; else the caller waits for one of those open.
  base::Result<Conn> Acquire(const base::ContextPtr& ctx);

  // The file every connection must be on: another file put at the path (a
  // copy renamed over it) is never opened beside the one the pool has open.
  void Pin(dev_t dev, ino_t ino);

  // An idle connection of those already open, waiting for one to come back;
  // never a new one. Fails when none is open.
  base::Result<Conn> AcquireOpen(const base::ContextPtr& ctx);

  // Closes the idle connections and lets those leased now close when they
  // come back instead of being reused; connections acquired later are opened
  // afresh at the path. For when the path names another file than before.
  void Retire();

  // Hands back the page cache of every idle connection, for after a burst
  // of reads whose pages the next burst reads anew. Leased connections keep
  // theirs.
  void ReleaseIdleMemory();

  // Closes the idle connections; every lease must have ended. Later calls of
  // acquire fail.
  void Close();

 private:
  friend class Conn;
  void release(std::unique_ptr<Db> db, uint64_t generation);
  // The path names the pinned file, or nothing is pinned.
  bool namesPinned() const;

  const std::string path_;
  const int maxOpen_;
  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Db>> idle_;
  int open_ = 0;
  bool closed_ = false;
  bool created_ = false;
  uint64_t generation_ = 0;
  bool pinned_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// A transaction on a leased connection, rolled back unless committed.
class Tx {
 public:
  // A write transaction. It takes the write lock as it begins, waiting out
  // another connection's write as long as the busy timeout allows: one that
  // only asked for the lock at its first write, after reading, would be
  // refused at once, since its reads might be stale by then.
  static base::Result<Tx> Begin(Pool& pool, const base::ContextPtr& ctx);
  // A read transaction: it never waits for writers, and its first read fixes
  // the state that all its reads see.
  static base::Result<Tx> BeginRead(Pool& pool, const base::ContextPtr& ctx);

  ~Tx() { Rollback(); }
  Tx(Tx&& other) noexcept = default;
  Tx& operator=(Tx&&) = delete;

  storage::Db& Db() { return conn_.Db(); }

  // Runs to its end even when the context is cancelled meanwhile: a step
  // whose commit has begun is kept whole.
  base::Status Commit();
  void Rollback();

 private:
  Tx(Conn conn, base::ContextPtr ctx) : conn_(std::move(conn)), ctx_(std::move(ctx)) {}
  static base::Result<Tx> begin(Pool& pool, const base::ContextPtr& ctx, const char* sql);

  Conn conn_;
  base::ContextPtr ctx_;
  bool open_ = true;
};

}  // namespace velandra::storage
