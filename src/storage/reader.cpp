#include "storage/reader.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "storage/rows.h"
#include "storage/schema.h"

namespace velandra::storage {
namespace {

// A reader waits for the service's commit as long as the service waits for
// others. With no quick check of the whole file before a report, each page is
// checked as it is read, so that damage fails the read instead of hiding rows.
constexpr const char* kReaderSettings =
    "PRAGMA busy_timeout=10000;"
    "PRAGMA query_only=1;"
    "PRAGMA cell_size_check=1;";

}  // namespace

base::Result<std::unique_ptr<Db>> Db::OpenReadOnly(const std::string& path, bool immutable) {
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  std::string name = path;
  if (immutable) {
    // '?' and '#' are refused before this point; '%' is the one left to escape.
    name = "file:";
    for (char c : path) name += c == '%' ? std::string("%25") : std::string(1, c);
    name += "?immutable=1";
    flags |= SQLITE_OPEN_URI;
  }
  auto db = openWith(name, flags);
  if (!db) return db;
  // The last connection to close would otherwise checkpoint the log into the
  // file: that is the service's business, never a reader's.
  sqlite3_db_config((*db)->Raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (auto st = (*db)->Exec(kReaderSettings); !st) return base::Fail(st.error());
  return db;
}

Reader::~Reader() {
  if (db_ && db_->InTransaction()) (void)db_->Exec("ROLLBACK");
}

base::Result<std::unique_ptr<Reader>> Reader::Open(const std::string& path, Access access) {
  if (auto st = CheckPathChars(path); !st) return base::Fail(st.error());
  // SQLite would only say "unable to open database file"; the system's own
  // reason tells a missing history from a directory kept from this user.
  if (::access(path.c_str(), R_OK) != 0) {
    return base::Fail(base::PathError("abriendo", path, errno));
  }
  if (auto st = CheckRegularFile(path); !st) return base::Fail(st.error());
  auto db = Db::OpenReadOnly(path, access == Access::Immutable);
  if (!db) return base::Fail(db.error());
  std::unique_ptr<Reader> reader(new Reader(std::move(*db), path));
  if (auto st = reader->begin(); !st) return base::Fail(st.error());
  return reader;
}

base::Status Reader::begin() {
  // Deferred: the read snapshot is taken by the first statement below and
  // held until the reader goes away.
  if (auto st = db_->Exec("BEGIN"); !st)
    return base::Fail(base::Wrap("abriendo " + path_, st.error()));
  auto version = SchemaVersion(*db_);
  if (!version) return base::Fail(refusal(version.error()));
  if (*version > kSchemaVersion) return base::Fail(NewerSchema(*version));
  empty_ = *version == 0;
  return {};
}

base::Error Reader::refusal(base::Error err) {
  int code = sqlite3_errcode(db_->Raw()) & 0xff;
  if (code != SQLITE_CORRUPT && code != SQLITE_NOTADB) return err;
  if (auto st = JudgeQuickCheck(path_, FirstText(*db_, "PRAGMA quick_check")); !st) {
    return st.error();
  }
  return err;
}

base::Result<std::vector<Iface>> Reader::Interfaces() {
  std::vector<Iface> out;
  if (empty_) return out;
  auto stmt = db_->Prepare("SELECT id,name,file_base,last_seen FROM interfaces ORDER BY name");
  if (!stmt) return base::Fail(refusal(base::Wrap("leyendo interfaces", stmt.error())));
  for (;;) {
    auto row = stmt->Step();
    if (!row) return base::Fail(refusal(base::Wrap("leyendo interfaces", row.error())));
    if (!*row) break;
    out.push_back(ReadIface(*stmt));
  }
  return out;
}

base::Result<std::vector<traffic::Bucket>> Reader::Buckets(int64_t id, int64_t level, int64_t from,
                                                           int64_t to) {
  if (empty_) return std::vector<traffic::Bucket>{};
  if (!buckets_) {
    auto stmt = db_->Prepare(
        "SELECT bucket,rx_bytes,tx_bytes,rx_secs,tx_secs,rx_max,tx_max FROM aggregates "
        "WHERE iface_id=? AND level=? AND bucket>=? AND bucket<? ORDER BY bucket");
    if (!stmt) return base::Fail(refusal(base::Wrap("leyendo agregados", stmt.error())));
    buckets_ = std::move(*stmt);
  }
  buckets_->Reset();
  buckets_->Bind(1, id).Bind(2, level).Bind(3, from).Bind(4, to);
  auto got = StepBuckets(*buckets_);
  if (!got) return base::Fail(refusal(base::Wrap("leyendo agregados", got.error())));
  return got;
}

base::Result<std::optional<base::Time>> Reader::NewestSample() {
  if (empty_) return std::optional<base::Time>{};
  // max() over the index on end_ns: one seek, not a scan.
  auto stmt = db_->Prepare("SELECT max(end_ns) FROM samples");
  if (!stmt) return base::Fail(refusal(base::Wrap("leyendo muestras", stmt.error())));
  auto row = stmt->Step();
  if (!row) return base::Fail(refusal(base::Wrap("leyendo muestras", row.error())));
  if (!*row || stmt->IsNull(0)) return std::optional<base::Time>{};
  return std::optional<base::Time>(base::Time(std::chrono::nanoseconds(stmt->Int64(0))));
}

base::Result<std::map<int64_t, base::Time>> Reader::FirstSeen() {
  std::map<int64_t, base::Time> out;
  if (empty_) return out;
  auto stmt = db_->Prepare("SELECT id,first_seen FROM interfaces");
  if (!stmt) return base::Fail(refusal(base::Wrap("leyendo interfaces", stmt.error())));
  for (;;) {
    auto row = stmt->Step();
    if (!row) return base::Fail(refusal(base::Wrap("leyendo interfaces", row.error())));
    if (!*row) break;
    out[stmt->Int64(0)] = base::FromUnixSecondsSaturating(stmt->Int64(1));
  }
  return out;
}

}  // namespace velandra::storage
