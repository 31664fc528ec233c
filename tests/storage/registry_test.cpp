#include <gtest/gtest.h>

#include "helpers.h"

namespace velandra::storage {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows registry(const std::string& path) {
  return RawDb(path).Query("SELECT id,name,file_base FROM interfaces ORDER BY id");
}

TEST(RegistryTest, CollidingNamesInOneStepTakeSuffixesInOrder) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Commit(Bg(), At(kT0), {"a/b", "a_x2Fb", ""}, {}));
  EXPECT_EQ(registry(path),
            (Rows{{"1", "a/b", "a_x2Fb"}, {"2", "a_x2Fb", "a_x2Fb~2"}, {"3", "", "_vacio"}}));
  EXPECT_EQ(StoreTestPeer::Bases(*store),
            (std::unordered_set<std::string>{"a_x2Fb", "a_x2Fb~2", "_vacio"}));
}

TEST(RegistryTest, StoredSuffixCountsAsTaken) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  ASSERT_TRUE(MustOpen(path));
  RawDb(path).Exec("INSERT INTO interfaces VALUES(1,'x','a_x2Fb~2',0,0)");
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  // An interval registers its name as well as a present one does.
  ASSERT_TRUE(
      store->Commit(Bg(), At(kT0 + 10), {"a/b"}, {Interval("a_x2Fb", At(kT0), At(kT0 + 10))}));
  EXPECT_EQ(registry(path),
            (Rows{{"1", "x", "a_x2Fb~2"}, {"2", "a/b", "a_x2Fb"}, {"3", "a_x2Fb", "a_x2Fb~3"}}));
}

TEST(RegistryTest, RestartKeepsIdsBasesAndStoredEnds) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  std::unordered_map<std::string, Iface> ifaces;
  {
    auto store = MustOpen(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Commit(
        Bg(), At(kT0 + 20), {"a/b", "a_x2Fb", "idle"},
        {Interval("a/b", At(kT0), At(kT0 + 10)), Interval("a/b", At(kT0 + 10), At(kT0 + 20))}));
    ifaces = StoreTestPeer::Ifaces(*store);
    ASSERT_TRUE(store->Close());
  }
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(StoreTestPeer::Ifaces(*store), ifaces);
  EXPECT_EQ(StoreTestPeer::Bases(*store),
            (std::unordered_set<std::string>{"a_x2Fb", "a_x2Fb~2", "idle"}));
  EXPECT_EQ(
      StoreTestPeer::LastEnd(*store),
      (std::unordered_map<int64_t, int64_t>{{ifaces.at("a/b").ID, base::UnixNanos(At(kT0 + 20))},
                                            {ifaces.at("a_x2Fb").ID, 0},
                                            {ifaces.at("idle").ID, 0}}));
  // The reloaded end still guards against overlap.
  auto counts =
      store->Commit(Bg(), At(kT0 + 30), {}, {Interval("a/b", At(kT0 + 15), At(kT0 + 25))});
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->Clipped, 1);
}

TEST(RegistryTest, BasesFreedByRetentionAreReused) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Commit(Bg(), At(kT0), {"a/b", "a_x2Fb"}, {}));
  auto removed = store->Cleanup(Bg(), At(kT0), {});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->size(), 2u);
  EXPECT_TRUE(StoreTestPeer::Bases(*store).empty());
  ASSERT_TRUE(store->Commit(Bg(), At(kT0 + 10), {"a_x2Fb"}, {}));
  EXPECT_EQ(RawDb(path).Query("SELECT name,file_base,first_seen FROM interfaces"),
            (Rows{{"a_x2Fb", "a_x2Fb", std::to_string(kT0 + 10)}}));
}

}  // namespace
}  // namespace velandra::storage
