#include "support/sql.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace velandra::support {
namespace {

TEST(Db, RunsEveryStatementAndShowsNullsAndBlobs) {
  TempDir dir;
  Db db(dir.File("h.sqlite3"));
  ASSERT_TRUE(db.Ok());
  Rows rows = db.Query(
      "CREATE TABLE t(a, b); INSERT INTO t VALUES(1, NULL), (x'00ff', 'z');"
      "SELECT a, b FROM t ORDER BY rowid;");
  EXPECT_EQ(rows, (Rows{{"1", "NULL"}, {"00FF", "z"}}));
  EXPECT_EQ(Joined(rows), "1|NULL\n00FF|z");
  EXPECT_EQ(db.Int("SELECT count(*) FROM t"), 2);
  EXPECT_EQ(db.Text("SELECT b FROM t WHERE a = 1"), "NULL");
}

TEST(Db, ErrorsFailTheTestUnlessTolerated) {
  TempDir dir;
  Db db(dir.File("h.sqlite3"));
  EXPECT_NE(db.TryExec("SELECT * FROM falta"), "");
  EXPECT_EQ(db.TryQuery("SELECT * FROM falta"), std::nullopt);
  EXPECT_NONFATAL_FAILURE(db.Exec("SELECT * FROM falta"), "no such table: falta");
  EXPECT_NONFATAL_FAILURE(db.Int("SELECT 1 WHERE 0"), "no row");
}

TEST(Db, AMissingFileIsMadeOnlyWhenAsked) {
  TempDir dir;
  const std::string path = dir.File("h.sqlite3");
  EXPECT_NONFATAL_FAILURE(Db(path, /*create=*/false), "sqlite3_open");
  EXPECT_EQ(TryQuery(path, "SELECT 1"), std::nullopt);
  EXPECT_FALSE(Exists(path));
  Db(path).Exec("CREATE TABLE t(a)");
  EXPECT_EQ(TryQuery(path, "SELECT count(*) FROM t"), (Rows{{"0"}}));
}

}  // namespace
}  // namespace velandra::support
