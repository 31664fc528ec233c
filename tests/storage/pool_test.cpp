#include "storage/pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "helpers.h"

namespace velandra::storage {
namespace {

int64_t pragma(Db& db, const char* sql) {
  auto stmt = db.Prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().Message();
  if (!stmt) return -1;
  auto row = stmt->Step();
  EXPECT_TRUE(row && *row);
  return stmt->Int64(0);
}

TEST(PoolTest, EveryConnectionHasItsSettings) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 4);
  std::vector<Conn> conns;
  for (int i = 0; i < 4; ++i) {
    auto c = pool.Acquire(Bg());
    ASSERT_TRUE(c) << c.error().Message();
    conns.push_back(std::move(*c));
  }
  for (auto& c : conns) {
    EXPECT_EQ(pragma(c.Db(), "PRAGMA busy_timeout"), 10000);
    EXPECT_EQ(pragma(c.Db(), "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(pragma(c.Db(), "PRAGMA synchronous"), 2);  // FULL
  }
}

TEST(PoolTest, OpensAtMostTheLimitAndReusesReturnedConnections) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 4);
  std::vector<Conn> conns;
  for (int i = 0; i < 4; ++i) conns.push_back(std::move(pool.Acquire(Bg()).value()));
  auto cancelled = base::Context::WithCancel(Bg());
  cancelled->Cancel();
  // All four are lent out: a fifth caller waits, and gives up with its context.
  auto fifth = pool.Acquire(cancelled);
  ASSERT_FALSE(fifth);
  EXPECT_TRUE(fifth.error().Is(base::kErrCanceled));

  sqlite3* returned = conns.back()->Raw();
  conns.pop_back();
  auto again = pool.Acquire(Bg());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Raw(), returned);
}

TEST(PoolTest, UnfinishedTransactionIsRolledBackOnReturn) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  Pool pool(path, 1);
  {
    auto c = pool.Acquire(Bg()).value();
    ASSERT_TRUE(c->Exec("CREATE TABLE t(x)"));
    ASSERT_TRUE(c->Exec("BEGIN; INSERT INTO t VALUES(1)"));
  }
  {
    auto tx = Tx::Begin(pool, Bg());
    ASSERT_TRUE(tx) << tx.error().Message();
    ASSERT_TRUE(tx->Db().Exec("INSERT INTO t VALUES(2)"));
  }  // dropped without commit
  auto c = pool.Acquire(Bg()).value();
  EXPECT_FALSE(c->InTransaction());
  EXPECT_EQ(pragma(c.Db(), "SELECT count(*) FROM t"), 0);
}

TEST(PoolTest, ClosedPoolLendsNothing) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 4);
  pool.Close();
  EXPECT_FALSE(pool.Acquire(Bg()));
}

// The statements a connection holds prepared, as the engine lists them.
std::vector<sqlite3_stmt*> statementsOf(Db& db) {
  std::vector<sqlite3_stmt*> out;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.Raw(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(db.Raw(), s)) {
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
    auto c = pool.Acquire(Bg()).value();
    auto s = c->Cached(kSql);
    ASSERT_TRUE(s) << s.error().Message();
    ASSERT_EQ(*(*s)->Bind(1, int64_t{7}).Step(), true);
    EXPECT_EQ((*s)->Int64(0), 7);
    ASSERT_EQ(statementsOf(c.Db()).size(), 1u);
    kept = statementsOf(c.Db())[0];
    EXPECT_TRUE(sqlite3_stmt_busy(kept));  // left in the middle of its rows
  }
  EXPECT_FALSE(sqlite3_stmt_busy(kept));
  for (int lease = 0; lease < 3; ++lease) {
    auto c = pool.Acquire(Bg()).value();
    auto s = c->Cached(kSql);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(statementsOf(c.Db()), std::vector<sqlite3_stmt*>{kept}) << "lease " << lease;
    ASSERT_EQ(*(*s)->Step(), true);
    EXPECT_TRUE((*s)->IsNull(0)) << "the binding of an earlier lease was kept";
  }
}

TEST(CachedStmtTest, OneLeaseOfAStatementAtATime) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 1);
  auto c = pool.Acquire(Bg()).value();
  auto first = c->Cached("SELECT 1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(c->Cached("SELECT 1"));
  EXPECT_TRUE(c->Cached("SELECT 2"));
  { auto moved = std::move(*first); }
  EXPECT_TRUE(c->Cached("SELECT 1"));
}

// A kept statement that failed is reset like any other: the next use works.
TEST(CachedStmtTest, AFailedRunLeavesTheStatementUsable) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 1);
  auto c = pool.Acquire(Bg()).value();
  ASSERT_TRUE(c->Exec("CREATE TABLE t(a INTEGER PRIMARY KEY)"));
  constexpr const char* kInsert = "INSERT INTO t(a) VALUES(?)";
  const std::pair<int64_t, bool> runs[] = {{1, true}, {1, false}, {2, true}};
  for (auto [a, ok] : runs) {
    auto s = c->Cached(kInsert);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ((*s)->Bind(1, a).Run().has_value(), ok) << a;
  }
  EXPECT_EQ(pragma(c.Db(), "SELECT count(*) FROM t"), 2);
}

TEST(PoolTest, OnlyTheFirstConnectionCreatesTheFile) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  Pool pool(path, 4);
  auto first = pool.Acquire(Bg());
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE((*first)->Exec("CREATE TABLE t(a)"));
  ASSERT_EQ(::unlink(path.c_str()), 0);

  // The first is busy, so a second is opened: it must not make an empty file.
  auto second = pool.Acquire(Bg());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(kErrCannotOpen)) << second.error().Message();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Once pinned, a file put at the path is never opened: a caller waits for a
// connection to the pinned file instead of opening one beside it.
TEST(PoolTest, PinnedPoolOpensNothingOnAnotherFileAtThePath) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  Pool pool(path, 4);
  sqlite3* opened = nullptr;
  {
    auto first = pool.Acquire(Bg());
    ASSERT_TRUE(first);
    ASSERT_TRUE(
        (*first)->Exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1)"));
    opened = (*first)->Raw();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    pool.Pin(st.st_dev, st.st_ino);
    // Another file renamed over the path while the connection is lent.
    const std::string other = dir.File("otra.sqlite3");
    RawDb(other).Exec("CREATE TABLE t(x); INSERT INTO t VALUES(2)");
    std::filesystem::rename(other, path);

    auto ended = base::Context::WithCancel(Bg());
    ended->Cancel();
    auto second = pool.Acquire(ended);
    ASSERT_FALSE(second) << "a connection was opened on the other file";
    EXPECT_TRUE(second.error().Is(base::kErrCanceled)) << second.error().Message();
  }
  auto again = pool.Acquire(Bg());
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ((*again)->Raw(), opened);
  EXPECT_EQ(pragma(again->Db(), "SELECT x FROM t"), 1);
}

TEST(PoolTest, AcquireOpenNeverOpensAConnection) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 4);
  auto none = pool.AcquireOpen(Bg());
  ASSERT_FALSE(none);
  EXPECT_FALSE(std::filesystem::exists(dir.File("history.sqlite3")));

  sqlite3* opened = nullptr;
  {
    auto first = pool.Acquire(Bg());
    ASSERT_TRUE(first);
    opened = (*first)->Raw();
    // Lent out: a caller waits for it, and gives up with its context.
    auto cancelled = base::Context::WithCancel(Bg());
    cancelled->Cancel();
    auto busy = pool.AcquireOpen(cancelled);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().Is(base::kErrCanceled));
  }
  auto again = pool.AcquireOpen(Bg());
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ((*again)->Raw(), opened);
}

TEST(PoolTest, RetiredConnectionsAreClosedInsteadOfReused) {
  TempDir dir;
  Pool pool(dir.File("history.sqlite3"), 2);
  // A setting of each connection's own marks the two opened before.
  auto first = pool.Acquire(Bg());
  ASSERT_TRUE(first);
  std::optional<Conn> leased(std::move(*first));
  ASSERT_TRUE(leased->Db().Exec("PRAGMA cache_size=-1234"));
  {
    auto c = pool.Acquire(Bg());
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->Exec("PRAGMA cache_size=-1234"));
  }

  pool.Retire();
  leased.reset();
  // Both slots are free again, and neither old connection comes back.
  std::vector<Conn> conns;
  for (int i = 0; i < 2; ++i) {
    auto c = pool.Acquire(Bg());
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_NE(pragma(c->Db(), "PRAGMA cache_size"), -1234);
    conns.push_back(std::move(*c));
  }
}

// A copy renamed over the open history, opened and closed again (as the pool
// does when the path named another file by the time it opened): the close
// must leave the log and shared memory at the path, which are the open
// history's, alone, and the history sees all it wrote.
TEST(PoolTest, AConnectionOnAFileRenamedOverTheHistoryClosesWithoutTouchingItsLog) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  auto live = Db::Open(path);
  ASSERT_TRUE(live) << live.error().Message();
  ASSERT_TRUE(
      (*live)->Exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);"));
  const std::string copy = dir.File("copia.sqlite3");
  ASSERT_TRUE((*live)->Exec(("VACUUM INTO '" + copy + "'").c_str()));
  ASSERT_TRUE((*live)->Exec("INSERT INTO t VALUES(2); INSERT INTO t VALUES(3);"));
  std::filesystem::rename(copy, path);

  auto foreign = Db::OpenExisting(path);
  ASSERT_TRUE(foreign) << foreign.error().Message();
  EXPECT_EQ(pragma(**foreign, "SELECT count(*) FROM t"), 3) << "reads the open history's log";
  (*foreign)->SkipCheckpointOnClose();
  foreign->reset();

  EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
  EXPECT_EQ(pragma(**live, "SELECT count(*) FROM t"), 3);
  ASSERT_TRUE((*live)->Exec("INSERT INTO t VALUES(4);"));
  EXPECT_EQ(pragma(**live, "SELECT count(*) FROM t"), 4);
}

}  // namespace
}  // namespace velandra::storage
