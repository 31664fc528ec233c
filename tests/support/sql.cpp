#include "support/sql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

namespace velandra::support {

Db::Db(const std::string& path, bool create, int busyMs) {
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "sqlite3_open " << path << ": " << sqlite3_errmsg(db_);
    return;
  }
  sqlite3_busy_timeout(db_, busyMs);
  ok_ = true;
}

Db::~Db() { sqlite3_close(db_); }

std::string Db::TryExec(const std::string& sql) {
  if (!ok_) return "no connection";
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
  std::string msg = err != nullptr ? err : sqlite3_errmsg(db_);
  sqlite3_free(err);
  return msg.empty() ? "?" : msg;
}

void Db::Exec(const std::string& sql) {
  if (std::string err = TryExec(sql); !err.empty()) ADD_FAILURE() << "exec " << sql << ": " << err;
}

namespace {

// Appends the rows of one prepared statement to `out`; SQLITE_DONE when all went well.
int stepAll(sqlite3_stmt* stmt, Rows& out) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
          row.emplace_back("NULL");
          break;
        case SQLITE_BLOB: {
          const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
          std::string hex;
          for (int j = 0; j < sqlite3_column_bytes(stmt, i); ++j) {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02X", p[j]);
            hex += buf;
          }
          row.push_back(hex);
          break;
        }
        default:
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                           static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      }
    }
    out.push_back(std::move(row));
  }
  return rc;
}

}  // namespace

std::optional<Rows> Db::run(const std::string& sql, std::string* err) {
  if (!ok_) {
    *err = "no connection";
    return std::nullopt;
  }
  Rows out;
  const char* next = sql.c_str();
  while (*next != '\0') {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, next, -1, &stmt, &next) != SQLITE_OK) {
      *err = std::string("prepare: ") + sqlite3_errmsg(db_);
      return std::nullopt;
    }
    if (stmt == nullptr) continue;  // only blanks or a comment was left
    int rc = stepAll(stmt, out);
    if (rc != SQLITE_DONE) *err = std::string("step: ") + sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return std::nullopt;
  }
  return out;
}

Rows Db::Query(const std::string& sql) {
  std::string err;
  std::optional<Rows> rows = run(sql, &err);
  if (!rows) {
    ADD_FAILURE() << sql << ": " << err;
    return {};
  }
  return *rows;
}

std::optional<Rows> Db::TryQuery(const std::string& sql) {
  std::string err;
  return run(sql, &err);
}

int64_t Db::Int(const std::string& sql) {
  Rows r = Query(sql);
  if (r.empty() || r[0].empty()) {
    ADD_FAILURE() << "no row: " << sql;
    return -1;
  }
  return r[0][0] == "NULL" ? 0 : std::stoll(r[0][0]);
}

std::string Db::Text(const std::string& sql) {
  Rows r = Query(sql);
  if (r.empty() || r[0].empty()) {
    ADD_FAILURE() << "no row: " << sql;
    return "";
  }
  return r[0][0];
}

std::optional<Rows> TryQuery(const std::string& path, const std::string& sql, int busyMs) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  Db db(path, /*create=*/false, busyMs);
  return db.TryQuery(sql);
}

std::string Joined(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += "\n";
    for (size_t i = 0; i < row.size(); ++i) out += (i > 0 ? "|" : "") + row[i];
  }
  return out;
}

}  // namespace velandra::support
