#include "storage/rows.h"

#include <fmt/format.h>

namespace velandra::storage {

base::Result<std::string> FirstText(Db& db, const char* sql) {
  auto stmt = db.Prepare(sql);
  if (!stmt) return base::Fail(stmt.error());
  auto row = stmt->Step();
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail(fmt::format("{}: sin resultado", sql));
  return stmt->Text(0);
}

Iface ReadIface(const Stmt& stmt) {
  return Iface{stmt.Int64(0), stmt.Text(1), stmt.Text(2),
               base::FromUnixSecondsSaturating(stmt.Int64(3))};
}

base::Result<std::vector<traffic::Bucket>> StepBuckets(Stmt& stmt) {
  std::vector<traffic::Bucket> out;
  for (;;) {
    auto row = stmt.Step();
    if (!row) {
      stmt.Reset();
      return base::Fail(row.error());
    }
    if (!*row) break;
    traffic::Bucket b;
    b.Start = base::FromUnixSeconds(stmt.Int64(0));
    b.RXBytes = stmt.Real(1);
    b.TXBytes = stmt.Real(2);
    b.RXSecs = stmt.Real(3);
    b.TXSecs = stmt.Real(4);
    b.RXMax = stmt.Real(5);
    b.TXMax = stmt.Real(6);
    out.push_back(b);
  }
  stmt.Reset();
  return out;
}

}  // namespace velandra::storage
