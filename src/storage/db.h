// A thin RAII layer over the SQLite C API: one connection (`Db`), one
// prepared statement (`Stmt`) and the lease of a statement the connection
// keeps prepared (`CachedStmt`). Failures come back as base::Error values
// carrying the engine's message.
//
//   auto insert = db.Cached("INSERT INTO t(a) VALUES(?)");  // compiled on first use only
//   if (!insert) return base::fail(insert.error());
//   auto st = (*insert)->Bind(1, int64_t{7}).Run();
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace velandra::storage {

class Db;

// Wrapped by the failure to open a connection on the file at all (a missing
// directory, no permission), as opposed to a file that opens but is no database.
extern const base::Error kErrCannotOpen;

// Wrapped by failures that say nothing about the file's contents: the disk is
// full or failing, the file is locked or read-only, memory ran out.
extern const base::Error kErrUnavailable;

class Stmt {
 public:
  Stmt() = default;
  Stmt(Db* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters are 1-based. A failed bind is kept and reported by the next Step(),
  // so a run of binds needs no checks of its own.
  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, double v);
  Stmt& Bind(int i, std::string_view text);
  Stmt& Bind(int i, std::optional<double> v);
  Stmt& BindBlob(int i, std::span<const uint8_t> bytes);

  // True when a row is ready, false when the statement has run to its end.
  base::Result<bool> Step();
  // Runs a statement that returns no rows to its end and resets it.
  base::Status Run();
  // Ready for new bindings and a new run.
  void Reset();

  int64_t Int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  double Real(int col) const { return sqlite3_column_double(stmt_, col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  // The column's bytes as stored (names are bytes, not necessarily UTF-8).
  std::string Text(int col) const;

 private:
  void keepBindError(int rc);

  Db* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<base::Error> bindError_;
};

// A statement that its connection keeps prepared, lent for one use: when the
// lease ends, the statement is reset and its bindings cleared, so that it
// holds no read snapshot and the next use starts from nothing.
class CachedStmt {
 public:
  CachedStmt(Stmt* stmt, bool* leased) : stmt_(stmt), leased_(leased) { *leased_ = true; }
  ~CachedStmt();
  CachedStmt(CachedStmt&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)),
        leased_(std::exchange(other.leased_, nullptr)) {}
  CachedStmt& operator=(CachedStmt&&) = delete;
  CachedStmt(const CachedStmt&) = delete;
  CachedStmt& operator=(const CachedStmt&) = delete;

  Stmt& operator*() const { return *stmt_; }
  Stmt* operator->() const { return stmt_; }

 private:
  Stmt* stmt_;
  bool* leased_;
};

class Db {
 public:
  // Opens (creating when missing) the file at `path` and applies the per-connection
  // settings before anything else runs on it. A file that cannot be opened fails
  // with "abriendo <path>: <cause>", wrapping kErrCannotOpen.
  static base::Result<std::unique_ptr<Db>> Open(const std::string& path);

  // The same for a file that must exist already: a missing one fails as
  // Open's unopenable file does, and nothing is created in its place.
  static base::Result<std::unique_ptr<Db>> OpenExisting(const std::string& path);

  // Opens the existing file at `path` for reading only: nothing is created,
  // written or checkpointed through it, not even when it closes last. With
  // `immutable` the file is read as it lies on disk, without the log and its
  // shared-memory index (SQLite's immutable mode): only for a file that no
  // process writes. Defined in reader.cpp, beside its only user.
  static base::Result<std::unique_ptr<Db>> OpenReadOnly(const std::string& path,
                                                        bool immutable = false);

  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  base::Result<Stmt> Prepare(std::string_view sql);
  // The statement `sql` as this connection keeps it: prepared at its first
  // use, then reused until the connection closes. A second lease of the same
  // `sql` while the first lasts fails rather than share one statement.
  base::Result<CachedStmt> Cached(std::string_view sql);
  // Runs a script of one or more statements separated by semicolons, in order.
  base::Status Exec(const char* script);

  int64_t LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
  int Changes() const { return sqlite3_changes(db_); }
  bool InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

  // Statements interrupt themselves once `ctx` is cancelled; nullptr runs
  // them to their end whatever happens.
  void SetContext(const base::ContextPtr& ctx);

  // The error for result code `rc`: the context's own error when it interrupted
  // the statement, else the engine's message.
  base::Error Error(int rc) const;

  // Closing the connection will neither checkpoint nor delete the log and
  // shared memory beside its path: for a connection whose path no longer
  // names its file, they may be another file's.
  void SkipCheckpointOnClose() {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }

  sqlite3* Raw() const { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  // Opens `path` with the engine's `flags`, failing as Open describes.
  static base::Result<std::unique_ptr<Db>> openWith(const std::string& path, int flags);
  base::Result<Stmt> prepareWith(std::string_view sql, unsigned flags);
  static int onProgress(void* self);

  sqlite3* db_;
  base::ContextPtr ctx_;
  struct Kept {
    storage::Stmt Stmt;
    bool Leased = false;
  };
  // Finalised before the connection closes.
  std::map<std::string, Kept, std::less<>> cache_;
};

}  // namespace velandra::storage
