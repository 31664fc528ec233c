// A side door into a store's database file: a connection of the test's own,
// beside the one under test, to look at what was stored or to plant and
// break things. Errors fail the test unless the call says it tolerates them.
//
//   support::Db db(dir.File("estado/history.sqlite3"));
//   EXPECT_EQ(db.Int("SELECT count(*) FROM samples"), 3);
//   EXPECT_EQ(db.Query("SELECT name FROM interfaces"), (support::Rows{{"eth0"}}));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace velandra::support {

// Rows of columns as text: "NULL" for null, upper-case hex for blobs.
using Rows = std::vector<std::vector<std::string>>;

class Db {
 public:
  // Opens `path`, making the file when `create` and it is missing. Waits up
  // to `busyMs` for a lock that someone else holds.
  explicit Db(const std::string& path, bool create = true, int busyMs = 10000);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  bool Ok() const { return ok_; }
  // Runs every statement of `sql`.
  void Exec(const std::string& sql);
  // The same, returning the error's message instead of failing; empty on success.
  std::string TryExec(const std::string& sql);
  // Every row of every statement in `sql`.
  Rows Query(const std::string& sql);
  // The same, or none when the query fails.
  std::optional<Rows> TryQuery(const std::string& sql);
  // The first column of the first row; -1 when there is none.
  int64_t Int(const std::string& sql);
  std::string Text(const std::string& sql);

 private:
  std::optional<Rows> run(const std::string& sql, std::string* err);

  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

// The rows of `sql` on the database at `path`, for polling a file that a
// running service writes: none while the file does not exist or the query
// fails (for instance before the schema is made). A missing file is never made.
std::optional<Rows> TryQuery(const std::string& path, const std::string& sql, int busyMs = 10000);

// Rows as the sqlite3 shell prints them: columns joined by '|', one row a line.
std::string Joined(const Rows& rows);

}  // namespace velandra::support
