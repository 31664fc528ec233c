#include "storage/pool.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <vector>

#include "helpers.h"

namespace velandra::storage {
namespace {

int64_t pragma(Db& db, const char* sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().Message();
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
    ASSERT_TRUE(c) << c.error().Message();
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
  auto cancelled = base::Context::WithCancel(bg());
  cancelled->Cancel();
  // All four are lent out: a fifth caller waits, and gives up with its context.
  auto fifth = pool.acquire(cancelled);
  ASSERT_FALSE(fifth);
  EXPECT_TRUE(fifth.error().Is(base::kErrCanceled));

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
    ASSERT_TRUE(tx) << tx.error().Message();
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

// The statements a connection holds prepared, as the engine lists them.
std::vector<sqlite3_stmt*> statementsOf(Db& db) {
  std::vector<sqlite3_stmt*> out;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.raw(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(db.raw(), s)) {
    out.push_back(s);
  }
  return out;
}

// A kept statement is compiled once per connection, survives the trip back
// to the pool, and every lease finds it reset with no bindings left over.
TEST(CachedStmtTest, PreparedOncePerConnectionAndFreshAtEveryLease) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 1);
  constexpr const char* kSql = "SELECT ?1 UNION ALL SELECT 2";
  sqlite3_stmt* kept = nullptr;
  {
    auto c = pool.acquire(bg()).value();
    auto s = c->cached(kSql);
    ASSERT_TRUE(s) << s.error().Message();
    ASSERT_EQ(*(*s)->bind(1, int64_t{7}).step(), true);
    EXPECT_EQ((*s)->int64(0), 7);
    ASSERT_EQ(statementsOf(c.db()).size(), 1u);
    kept = statementsOf(c.db())[0];
    EXPECT_TRUE(sqlite3_stmt_busy(kept));  // left in the middle of its rows
  }
  EXPECT_FALSE(sqlite3_stmt_busy(kept));
  for (int lease = 0; lease < 3; ++lease) {
    auto c = pool.acquire(bg()).value();
    auto s = c->cached(kSql);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(statementsOf(c.db()), std::vector<sqlite3_stmt*>{kept}) << "lease " << lease;
    ASSERT_EQ(*(*s)->step(), true);
    EXPECT_TRUE((*s)->isNull(0)) << "the binding of an earlier lease was kept";
  }
}

TEST(CachedStmtTest, OneLeaseOfAStatementAtATime) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 1);
  auto c = pool.acquire(bg()).value();
  auto first = c->cached("SELECT 1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(c->cached("SELECT 1"));
  EXPECT_TRUE(c->cached("SELECT 2"));
  { auto moved = std::move(*first); }
  EXPECT_TRUE(c->cached("SELECT 1"));
}

// A kept statement that failed is reset like any other: the next use works.
TEST(CachedStmtTest, AFailedRunLeavesTheStatementUsable) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 1);
  auto c = pool.acquire(bg()).value();
  ASSERT_TRUE(c->exec("CREATE TABLE t(a INTEGER PRIMARY KEY)"));
  constexpr const char* kInsert = "INSERT INTO t(a) VALUES(?)";
  const std::pair<int64_t, bool> runs[] = {{1, true}, {1, false}, {2, true}};
  for (auto [a, ok] : runs) {
    auto s = c->cached(kInsert);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ((*s)->bind(1, a).run().has_value(), ok) << a;
  }
  EXPECT_EQ(pragma(c.db(), "SELECT count(*) FROM t"), 2);
}

}  // namespace
}  // namespace velandra::storage
