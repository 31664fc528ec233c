#include <fmt/format.h>
#include <strings.h>
#include <sys/stat.h>

#include <optional>

#include "storage/pending_registry.h"
#include "storage/pool.h"
#include "storage/rows.h"
#include "storage/schema.h"
#include "storage/store.h"

namespace velandra::storage {
namespace {

// The sampling thread's writes, and the rendering threads' reads beside them.
constexpr int kMaxConnections = Store::kReadConnections + 1;

// Owner read and write only: the history says which interfaces carried what.
void restrictPermissions(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    (void)::chmod((path + suffix).c_str(), S_IRUSR | S_IWUSR);
  }
}

// The context's error once it has ended, so that an interrupted check is not
// mistaken for a damaged file.
std::optional<base::Error> ended(const base::ContextPtr& ctx) {
  return ctx && ctx->Done() ? ctx->Err() : std::nullopt;
}

}  // namespace

Store::Store(std::unique_ptr<Pool> db, std::string path)
    : db_(std::move(db)), path_(std::move(path)) {}

Store::~Store() = default;

base::Result<std::unique_ptr<Store>> Store::Open(const base::ContextPtr& ctx,
                                                 const std::string& path) {
  if (auto st = CheckPathChars(path); !st) return base::Fail(st.error());
  if (auto st = CheckRegularFile(path); !st) return base::Fail(st.error());
  struct stat st {};
  bool existed = ::stat(path.c_str(), &st) == 0;
  // Connections are made on first use, each with its settings applied.
  std::unique_ptr<Store> store(new Store(std::make_unique<Pool>(path, kMaxConnections), path));
  if (auto status = store->init(ctx, existed); !status) {
    store->db_->Close();
    return base::Fail(status.error());
  }
  restrictPermissions(path);
  store->noteFile();
  return store;
}

base::Status Store::init(const base::ContextPtr& ctx, bool existed) {
  if (auto err = ended(ctx)) return base::Fail(*err);
  if (existed) {
    auto conn = db_->Acquire(ctx);
    // A file that cannot be opened at all is not a damaged one: say so plainly.
    if (!conn && conn.error().Is(kErrCannotOpen)) return base::Fail(conn.error());
    auto check = conn ? FirstText(conn->Db(), "PRAGMA quick_check")
                      : base::Result<std::string>(base::Fail(conn.error()));
    if (!check) {
      if (auto err = ended(ctx)) return base::Fail(*err);
    }
    // A full disk or a held lock stops the check without saying anything
    // about the history; calling it damaged could get a good file deleted.
    if (auto st = JudgeQuickCheck(path_, check); !st) return st;
  }
  {
    auto conn = db_->Acquire(ctx);
    if (!conn && conn.error().Is(kErrCannotOpen)) return base::Fail(conn.error());
    auto mode = conn ? FirstText(conn->Db(), "PRAGMA journal_mode=WAL")
                     : base::Result<std::string>(base::Fail(conn.error()));
    if (!mode) return base::Fail(base::Wrap("configurando journal_mode", mode.error()));
    walMode_ = ::strcasecmp(mode->c_str(), "wal") == 0;
  }
  if (auto st = migrate(ctx); !st) return st;
  return loadCaches(ctx);
}

base::Status Store::migrate(const base::ContextPtr& ctx) {
  return MigrateTo(ctx, *db_, kSchemaVersion);
}

base::Status Store::Close() {
  if (walMode_) {
    // The service's context is already cancelled at shutdown; the checkpoint
    // runs without one. It waits for no one: a reader still in a transaction
    // (a report, a copy being taken) would hold it for the whole busy
    // timeout. What it cannot copy stays in the log, and the next opening
    // reads it back; nothing committed is lost either way.
    if (auto conn = db_->Acquire(nullptr)) {
      ::sqlite3_busy_timeout((*conn)->Raw(), 0);
      (void)(*conn)->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
  }
  db_->Close();
  return {};
}

}  // namespace velandra::storage
