#include "helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace velandra::storage {

TempDir::TempDir(const std::string& parent) {
  std::string base = parent.empty() ? testing::TempDir() : parent + "/";
  std::string templ = base + "velandra-storage-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp " + templ);
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

RawDb::RawDb(const std::string& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    throw std::runtime_error("sqlite3_open " + path);
  }
  sqlite3_busy_timeout(db_, 10000);
}

RawDb::~RawDb() { sqlite3_close(db_); }

void RawDb::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    ADD_FAILURE() << "exec " << sql << ": " << msg;
  }
}

std::vector<std::vector<std::string>> RawDb::rows(const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "prepare " << sql << ": " << sqlite3_errmsg(db_);
    return out;
  }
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
  if (rc != SQLITE_DONE) ADD_FAILURE() << "step " << sql << ": " << sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  return out;
}

int64_t RawDb::integer(const std::string& sql) {
  auto r = rows(sql);
  if (r.empty() || r[0].empty()) {
    ADD_FAILURE() << "no row: " << sql;
    return -1;
  }
  return std::stoll(r[0][0]);
}

std::string RawDb::text(const std::string& sql) {
  auto r = rows(sql);
  if (r.empty() || r[0].empty()) {
    ADD_FAILURE() << "no row: " << sql;
    return "";
  }
  return r[0][0];
}

std::string contents(const std::string& path) {
  RawDb raw(path);
  std::string out;
  for (const char* query :
       {"SELECT * FROM meta ORDER BY key", "SELECT * FROM interfaces ORDER BY id",
        "SELECT * FROM samples ORDER BY iface_id,end_ns",
        "SELECT * FROM aggregates ORDER BY iface_id,level,bucket"}) {
    out += query;
    out += "\n";
    for (const auto& row : raw.rows(query)) {
      for (const auto& col : row) out += col + "|";
      out += "\n";
    }
  }
  return out;
}

base::ContextPtr bg() { return base::Context::background(); }

std::unique_ptr<Store> mustOpen(const std::string& path) {
  auto store = Store::Open(bg(), path);
  if (!store) {
    ADD_FAILURE() << "Open " << path << ": " << store.error().message();
    return nullptr;
  }
  return std::move(*store);
}

sampler::Interval interval(const std::string& name, base::Time start, base::Time end, uint64_t rx,
                           uint64_t tx) {
  sampler::Interval iv;
  iv.Name = name;
  iv.Index = 2;
  iv.BootID = "boot-1";
  iv.Start = start;
  iv.End = end;
  iv.Elapsed = end - start;
  iv.RXBytes = rx;
  iv.TXBytes = tx;
  iv.RXValid = true;
  iv.TXValid = true;
  iv.RXCounter = 100000 + rx;
  iv.TXCounter = 200000 + tx;
  return iv;
}

}  // namespace velandra::storage
