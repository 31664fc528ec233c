// The database file format: the migration steps and the schema version they lead to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "storage/db.h"
#include "storage/pool.h"

namespace velandra::storage {

// kMigrations[n] takes the schema from version n to n + 1. Stored files depend
// on every one of them: steps are only ever appended.
extern const std::array<const char*, 2> kMigrations;

// The version every opened database is brought to.
inline constexpr int64_t kSchemaVersion = static_cast<int64_t>(kMigrations.size());

// kErrBadDatabase's text, ": " and `detail`, with kErrBadDatabase in the chain.
base::Error BadDatabase(std::string_view detail);

// Fails with "la ruta de la base no puede contener '?' ni '#': <path>" when
// `path` holds either: SQLite would read them as the start of a URI's query.
base::Status CheckPathChars(const std::string& path);

// Fails with "abriendo <path>: no es un fichero regular" when `path` exists
// and is, after any symbolic links, something else: a FIFO would block the
// opening forever, a device would read as an empty or endless history.
base::Status CheckRegularFile(const std::string& path);

// The verdict on "PRAGMA quick_check" of the file at `path`: its first row,
// or the failure that kept it from running. A full disk, a held lock or the
// like is no sign of damage and is refused as "abriendo <path>: <cause>".
base::Status JudgeQuickCheck(const std::string& path, const base::Result<std::string>& check);

// "la base usa el esquema <v>, más nuevo que el soportado (<supported>)".
base::Error NewerSchema(int64_t v);

// A decimal integer with an optional leading sign, or nothing.
std::optional<int64_t> ParseVersion(std::string_view text);

// The stored schema version: 0 for an empty database. Runs inside `tx`.
base::Result<int64_t> SchemaVersion(Db& tx);

// Brings the database to version `target` in one transaction: every
// outstanding step and its version record, or none of them.
base::Status MigrateTo(const base::ContextPtr& ctx, Pool& db, int64_t target);

}  // namespace velandra::storage
