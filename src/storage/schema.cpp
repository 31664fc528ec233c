#include "storage/schema.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>

#include "base/quote.h"
#include "storage/store.h"

namespace velandra::storage {

const std::array<const char*, 2> kMigrations = {
    // 0 -> 1: the registry, the raw samples and the aggregate buckets.
    R"sql(
CREATE TABLE IF NOT EXISTS meta(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE interfaces(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  file_base TEXT NOT NULL UNIQUE,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
CREATE TABLE samples(
  iface_id INTEGER NOT NULL REFERENCES interfaces(id) ON DELETE CASCADE,
  end_ns INTEGER NOT NULL,
  start_ns INTEGER NOT NULL,
  boot_id TEXT NOT NULL,
  ifindex INTEGER NOT NULL,
  rx_valid INTEGER NOT NULL,
  tx_valid INTEGER NOT NULL,
  rx_bytes INTEGER NOT NULL,
  tx_bytes INTEGER NOT NULL,
  rx_bps REAL,
  tx_bps REAL,
  PRIMARY KEY(iface_id, end_ns)
) WITHOUT ROWID;
CREATE INDEX samples_end ON samples(end_ns);
CREATE TABLE aggregates(
  iface_id INTEGER NOT NULL REFERENCES interfaces(id) ON DELETE CASCADE,
  level INTEGER NOT NULL,
  bucket INTEGER NOT NULL,
  rx_bytes REAL NOT NULL DEFAULT 0,
  tx_bytes REAL NOT NULL DEFAULT 0,
  rx_secs REAL NOT NULL DEFAULT 0,
  tx_secs REAL NOT NULL DEFAULT 0,
  rx_max REAL NOT NULL DEFAULT 0,
  tx_max REAL NOT NULL DEFAULT 0,
  PRIMARY KEY(iface_id, level, bucket)
) WITHOUT ROWID;
CREATE INDEX aggregates_level_bucket ON aggregates(level, bucket);
)sql",
    // 1 -> 2: the counter readings at each sample's end; older rows read NULL.
    R"sql(
ALTER TABLE samples ADD COLUMN rx_counter BLOB;
ALTER TABLE samples ADD COLUMN tx_counter BLOB;
)sql",
};

const base::Error kErrBadDatabase = base::Error::Sentinel("base de datos corrupta o no válida");

base::Error BadDatabase(std::string_view detail) {
  return base::Error::Wrapping(fmt::format("{}: {}", kErrBadDatabase.Message(), detail),
                               kErrBadDatabase);
}

base::Status CheckPathChars(const std::string& path) {
  if (path.find_first_of("?#") == std::string::npos) return {};
  return base::Fail(fmt::format("la ruta de la base no puede contener '?' ni '#': {}", path));
}

base::Status CheckRegularFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return base::Fail(fmt::format("abriendo {}: no es un fichero regular", path));
}

base::Status JudgeQuickCheck(const std::string& path, const base::Result<std::string>& check) {
  if (!check) {
    if (check.error().Is(kErrUnavailable)) {
      return base::Fail(base::Wrap(fmt::format("abriendo {}", path), check.error()));
    }
    return base::Fail(BadDatabase(fmt::format("{}: {}", path, check.error().Message())));
  }
  if (*check != "ok")
    return base::Fail(BadDatabase(fmt::format("{}: quick_check: {}", path, *check)));
  return {};
}

base::Error NewerSchema(int64_t v) {
  return base::Error(
      fmt::format("la base usa el esquema {}, más nuevo que el soportado ({})", v, kSchemaVersion));
}

std::optional<int64_t> ParseVersion(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a '-' but not a '+'.
  std::string_view number = text.front() == '+' ? text.substr(1) : text;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

namespace {

base::Result<int64_t> queryCount(Db& tx, const char* sql) {
  auto stmt = tx.Prepare(sql);
  if (!stmt) return base::Fail(stmt.error());
  auto row = stmt->Step();
  if (!row) return base::Fail(row.error());
  return *row ? stmt->Int64(0) : 0;
}

base::Result<int64_t> storedVersion(Db& tx) {
  auto stmt = tx.Prepare("SELECT value FROM meta WHERE key='schema_version'");
  if (!stmt) return base::Fail(stmt.error());
  auto row = stmt->Step();
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail(BadDatabase("falta schema_version"));
  std::string text = stmt->Text(0);
  auto v = ParseVersion(text);
  // A negative version would name a step before the first.
  if (!v || *v < 0) {
    return base::Fail(BadDatabase("schema_version inválida " + base::Quote(text)));
  }
  return *v;
}

base::Status setVersion(Db& tx, int64_t v) {
  auto stmt = tx.Prepare(
      "INSERT INTO meta(key,value) VALUES('schema_version',?) ON CONFLICT(key) DO UPDATE SET "
      "value=excluded.value");
  if (!stmt) return base::Fail(stmt.error());
  std::string text = std::to_string(v);
  return stmt->Bind(1, std::string_view(text)).Run();
}

}  // namespace

base::Result<int64_t> SchemaVersion(Db& tx) {
  auto meta =
      queryCount(tx, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='meta'");
  if (!meta) return base::Fail(meta.error());
  if (*meta != 0) return storedVersion(tx);
  auto objects = queryCount(tx, "SELECT count(*) FROM sqlite_master");
  if (!objects) return base::Fail(objects.error());
  if (*objects == 0) return 0;
  return base::Fail(BadDatabase("la base contiene tablas ajenas a velandra"));
}

base::Status MigrateTo(const base::ContextPtr& ctx, Pool& db, int64_t target) {
  auto tx = Tx::Begin(db, ctx);
  if (!tx) return base::Fail(tx.error());
  auto v = SchemaVersion(tx->Db());
  if (!v) return base::Fail(v.error());
  if (*v > kSchemaVersion) return base::Fail(NewerSchema(*v));
  for (int64_t step = *v; step < target; ++step) {
    if (auto st = tx->Db().Exec(kMigrations[static_cast<size_t>(step)]); !st) {
      return base::Fail(base::Wrap(fmt::format("migración {}->{}", step, step + 1), st.error()));
    }
    if (auto st = setVersion(tx->Db(), step + 1); !st) return st;
  }
  return tx->Commit();
}

}  // namespace velandra::storage
