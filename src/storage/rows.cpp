#include "storage/rows.h"

#include <fmt/format.h>

namespace velandra::storage {

base::Result<std::string> firstText(Db& db, const char* sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return base::Fail(stmt.error());
  auto row = stmt->step();
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail(fmt::format("{}: sin resultado", sql));
  return stmt->text(0);
}

base::Result<std::vector<traffic::Bucket>> stepBuckets(Stmt& stmt) {
  std::vector<traffic::Bucket> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) {
      stmt.reset();
      return base::Fail(row.error());
    }
    if (!*row) break;
    traffic::Bucket b;
    b.Start = base::FromUnixSeconds(stmt.int64(0));
    b.RXBytes = stmt.real(1);
    b.TXBytes = stmt.real(2);
    b.RXSecs = stmt.real(3);
    b.TXSecs = stmt.real(4);
    b.RXMax = stmt.real(5);
    b.TXMax = stmt.real(6);
    out.push_back(b);
  }
  stmt.reset();
  return out;
}

}  // namespace velandra::storage
