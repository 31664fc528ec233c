#include "storage/pool.h"

#include <gtest/gtest.h>

#include <vector>

#include "helpers.h"

namespace velandra::storage {
namespace {

int64_t pragma(Db& db, const char* sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().message();
  if (!stmt) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row);
  return stmt->int64(0);
}

TEST(PoolTest, EveryConnectionHasItsSettings) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 4);
  std::vector<Conn> conns;
  for (int i = 0; i < 4; ++i) {
    auto c = pool.acquire(bg());
    ASSERT_TRUE(c) << c.error().message();
    conns.push_back(std::move(*c));
  }
  for (auto& c : conns) {
    EXPECT_EQ(pragma(c.db(), "PRAGMA busy_timeout"), 10000);
    EXPECT_EQ(pragma(c.db(), "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(pragma(c.db(), "PRAGMA synchronous"), 2);  // FULL
  }
}

TEST(PoolTest, OpensAtMostTheLimitAndReusesReturnedConnections) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 4);
  std::vector<Conn> conns;
  for (int i = 0; i < 4; ++i) conns.push_back(std::move(pool.acquire(bg()).value()));
  auto cancelled = base::Context::with_cancel(bg());
  cancelled->cancel();
  // All four are lent out: a fifth caller waits, and gives up with its context.
  auto fifth = pool.acquire(cancelled);
  ASSERT_FALSE(fifth);
  EXPECT_TRUE(fifth.error().is(base::kErrCanceled));

  sqlite3* returned = conns.back()->raw();
  conns.pop_back();
  auto again = pool.acquire(bg());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->raw(), returned);
}

TEST(PoolTest, UnfinishedTransactionIsRolledBackOnReturn) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  Pool pool(path, 1);
  {
    auto c = pool.acquire(bg()).value();
    ASSERT_TRUE(c->exec("CREATE TABLE t(x)"));
    ASSERT_TRUE(c->exec("BEGIN; INSERT INTO t VALUES(1)"));
  }
  {
    auto tx = Tx::begin(pool, bg());
    ASSERT_TRUE(tx) << tx.error().message();
    ASSERT_TRUE(tx->db().exec("INSERT INTO t VALUES(2)"));
  }  // dropped without commit
  auto c = pool.acquire(bg()).value();
  EXPECT_FALSE(c->inTransaction());
  EXPECT_EQ(pragma(c.db(), "SELECT count(*) FROM t"), 0);
}

TEST(PoolTest, ClosedPoolLendsNothing) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 4);
  pool.close();
  EXPECT_FALSE(pool.acquire(bg()));
}

}  // namespace
}  // namespace velandra::storage
