#include "storage/db.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

namespace velandra::storage {
namespace {

// Every connection has these before its first statement: wait for another
// connection's lock, enforce the cascades, and make every commit durable.
constexpr const char* kConnectionSettings =
    "PRAGMA busy_timeout=10000;"
    "PRAGMA foreign_keys=1;"
    "PRAGMA synchronous=FULL;";

// How many virtual-machine steps run between two looks at the context.
constexpr int kProgressSteps = 1000;

// The engine counts every allocation under one process-wide mutex for
// statistics nobody here reads; a sampling step's thousands of statements
// spent about a tenth of their instructions on it. Set before the engine's
// first use; where something initialised it already, it stays as it was.
void configureEngine() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

const base::Error kErrCannotOpen = base::Error::Sentinel("no se puede abrir la base");
const base::Error kErrUnavailable = base::Error::Sentinel("base de datos no disponible");

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt::Stmt(Stmt&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bindError_(std::move(other.bindError_)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bindError_ = std::move(other.bindError_);
  }
  return *this;
}

void Stmt::keepBindError(int rc) {
  if (rc != SQLITE_OK && !bindError_) bindError_ = db_->Error(rc);
}

Stmt& Stmt::Bind(int i, int64_t v) {
  keepBindError(sqlite3_bind_int64(stmt_, i, v));
  return *this;
}

Stmt& Stmt::Bind(int i, double v) {
  keepBindError(sqlite3_bind_double(stmt_, i, v));
  return *this;
}

Stmt& Stmt::Bind(int i, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty text is still a text.
  const char* p = text.data() != nullptr ? text.data() : "";
  keepBindError(sqlite3_bind_text64(stmt_, i, p, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Stmt& Stmt::Bind(int i, std::optional<double> v) {
  keepBindError(v ? sqlite3_bind_double(stmt_, i, *v) : sqlite3_bind_null(stmt_, i));
  return *this;
}

Stmt& Stmt::BindBlob(int i, std::span<const uint8_t> bytes) {
  keepBindError(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

base::Result<bool> Stmt::Step() {
  if (bindError_) return base::Fail(*bindError_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::Fail(db_->Error(rc));
}

base::Status Stmt::Run() {
  auto r = Step();
  Reset();
  if (!r) return base::Fail(r.error());
  return {};
}

void Stmt::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bindError_.reset();
}

std::string Stmt::Text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

CachedStmt::~CachedStmt() {
  if (stmt_ == nullptr) return;
  stmt_->Reset();
  *leased_ = false;
}

base::Result<std::unique_ptr<Db>> Db::openWith(const std::string& path, int flags) {
  configureEngine();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string cause = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return base::Fail(
        base::Error::Wrapping(fmt::format("abriendo {}: {}", path, cause), kErrCannotOpen));
  }
  std::unique_ptr<Db> db(new Db(raw));
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

base::Result<std::unique_ptr<Db>> Db::Open(const std::string& path) {
  // One connection is used by one thread at a time, so the engine's own
  // per-connection mutex is not needed.
  auto db = openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return db;
  if (auto st = (*db)->Exec(kConnectionSettings); !st) return base::Fail(st.error());
  return db;
}

base::Result<std::unique_ptr<Db>> Db::OpenExisting(const std::string& path) {
  auto db = openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!db) return db;
  if (auto st = (*db)->Exec(kConnectionSettings); !st) return base::Fail(st.error());
  return db;
}

Db::~Db() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

base::Result<Stmt> Db::Prepare(std::string_view sql) { return prepareWith(sql, 0); }

base::Result<Stmt> Db::prepareWith(std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) return base::Fail(Error(rc));
  return Stmt(this, stmt);
}

base::Result<CachedStmt> Db::Cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    // Kept for the connection's life: the engine then takes its memory from
    // the heap rather than the connection's small lookaside pool.
    auto stmt = prepareWith(sql, SQLITE_PREPARE_PERSISTENT);
    if (!stmt) return base::Fail(stmt.error());
    it = cache_.emplace(std::string(sql), Kept{std::move(*stmt)}).first;
  }
  if (it->second.Leased) return base::Fail("sentencia preparada ya en uso");
  return CachedStmt(&it->second.Stmt, &it->second.Leased);
}

base::Status Db::Exec(const char* script) {
  int rc = sqlite3_exec(db_, script, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return base::Fail(Error(rc));
  return {};
}

void Db::SetContext(const base::ContextPtr& ctx) {
  ctx_ = ctx;
  if (ctx_) {
    sqlite3_progress_handler(db_, kProgressSteps, &Db::onProgress, this);
  } else {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
}

int Db::onProgress(void* self) {
  const auto& ctx = static_cast<Db*>(self)->ctx_;
  return ctx && ctx->Done() ? 1 : 0;
}

base::Error Db::Error(int rc) const {
  if ((rc & 0xff) == SQLITE_INTERRUPT && ctx_ && ctx_->Done()) {
    if (auto err = ctx_->Err()) return *err;
  }
  const char* msg = sqlite3_errmsg(db_);
  // The connection's message belongs to its latest call; a bare code has only its generic text.
  if (sqlite3_errcode(db_) == SQLITE_OK || msg == nullptr) msg = sqlite3_errstr(rc);
  switch (rc & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_NOMEM:
      return base::Error::Wrapping(msg, kErrUnavailable);
    default:
      return base::Error(msg);
  }
}

}  // namespace velandra::storage
