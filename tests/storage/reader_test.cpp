// The read-only opening: it refuses what the service refuses, with the same
// words, changes nothing in the file, and reads one state however the
// service goes on writing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "helpers.h"
#include "storage/reader.h"
#include "support/files.h"

namespace velandra::storage {
namespace {

namespace fs = std::filesystem;

// A closed store with one interface and one minute of traffic.
void makeStore(const std::string& path) {
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Commit(Bg(), At(kT0 + 60), {"eth0"},
                            {Interval("eth0", At(kT0), At(kT0 + 60), 6000, 600)}));
  ASSERT_TRUE(store->Close());
}

struct RefusalCase {
  const char* Name;
  // Leaves a file at the path that the service refuses.
  std::function<void(const std::string&)> Make;
};

class ReaderRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ReaderRefusal, SaysWhatTheServiceSaysAndLeavesTheFileAsItWas) {
  TempDir mine, services;
  const std::string path = mine.File("history.sqlite3");
  const std::string copy = services.File("history.sqlite3");
  GetParam().Make(path);
  GetParam().Make(copy);
  std::string before = support::ReadFile(path);

  auto reader = Reader::Open(path);
  ASSERT_FALSE(reader);
  EXPECT_EQ(support::ReadFile(path), before);

  auto store = Store::Open(Bg(), copy);
  ASSERT_FALSE(store);
  std::string expected = store.error().Message();
  for (size_t at = expected.find(services.Path()); at != std::string::npos;
       at = expected.find(services.Path())) {
    expected.replace(at, services.Path().size(), mine.Path());
  }
  EXPECT_EQ(reader.error().Message(), expected);
  EXPECT_EQ(reader.error().Is(kErrBadDatabase), store.error().Is(kErrBadDatabase));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReaderRefusal,
    testing::Values(
        RefusalCase{"not a database",
                    [](const std::string& p) { support::WriteFile(p, std::string(8192, 'x')); }},
        RefusalCase{"damaged",
                    [](const std::string& p) {
                      makeStore(p);
                      // Garbage over the interior of the second page, the first table's root.
                      std::string bytes = support::ReadFile(p);
                      for (size_t i = 4096 + 8; i < 4096 + 200 && i < bytes.size(); ++i)
                        bytes[i] = '\xff';
                      support::WriteFile(p, bytes);
                    }},
        RefusalCase{"another application's",
                    [](const std::string& p) {
                      RawDb(p).Exec(
                          "CREATE TABLE recetas(nombre TEXT); INSERT INTO recetas "
                          "VALUES('paella')");
                    }},
        RefusalCase{"no schema_version",
                    [](const std::string& p) {
                      RawDb(p).Exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
                    }},
        RefusalCase{"schema_version with letters",
                    [](const std::string& p) {
                      RawDb(p).Exec(
                          "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                          "INSERT INTO meta VALUES('schema_version','dos')");
                    }},
        RefusalCase{"newer schema",
                    [](const std::string& p) {
                      makeStore(p);
                      RawDb(p).Exec("UPDATE meta SET value='3' WHERE key='schema_version'");
                    }}),
    [](const testing::TestParamInfo<RefusalCase>& info) {
      std::string name = info.param.Name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// Refused before SQLite opens them: a FIFO would keep the opening waiting
// for a writer forever, a device would read as an empty history.
TEST(ReaderTest, WhatIsNoRegularFileIsRefusedByBothAsTheServiceRefusesIt) {
  struct Case {
    const char* Name;
    std::function<void(const std::string&)> Make;
    fs::file_type Kind;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       fs::file_type::fifo},
      {"device through a link", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       fs::file_type::character},
      {"directory", [](const std::string& p) { fs::create_directory(p); },
       fs::file_type::directory},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("history.sqlite3");
    c.Make(path);
    const std::string want = "abriendo " + path + ": no es un fichero regular";
    auto reader = Reader::Open(path);
    ASSERT_FALSE(reader) << c.Name;
    EXPECT_EQ(reader.error().Message(), want) << c.Name;
    auto store = Store::Open(Bg(), path);
    ASSERT_FALSE(store) << c.Name;
    EXPECT_EQ(store.error().Message(), want) << c.Name;
    EXPECT_EQ(fs::status(path).type(), c.Kind) << c.Name;
    EXPECT_FALSE(fs::exists(path + "-wal")) << c.Name;
  }
}

// A damaged or crafted file may hold any number; the conversion to an
// instant must neither overflow nor refuse the rest of the history.
TEST(ReaderTest, ALastSeenBeyondTheTimeRangeReadsAsItsBound) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  makeStore(path);
  for (const char* value : {"9223372036854775807", "-9223372036854775808", "9223372037"}) {
    RawDb(path).Exec(std::string("UPDATE interfaces SET last_seen=") + value);
    auto store = Store::Open(Bg(), path);
    ASSERT_TRUE(store) << value << ": " << store.error().Message();
    ASSERT_TRUE((*store)->Close());
    auto reader = Reader::Open(path);
    ASSERT_TRUE(reader) << reader.error().Message();
    auto ifaces = (*reader)->Interfaces();
    ASSERT_TRUE(ifaces);
    ASSERT_EQ(ifaces->size(), 1u);
    int64_t seen = base::UnixSeconds(ifaces->front().LastSeen);
    EXPECT_EQ(seen, value[0] == '-' ? -4611686018 : 4611686018) << value;
  }
}

TEST(ReaderTest, MissingFileIsNotCreated) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  auto reader = Reader::Open(path);
  ASSERT_FALSE(reader);
  EXPECT_TRUE(reader.error().IsErrno(ENOENT)) << reader.error().Message();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(ReaderTest, PathWithQueryCharactersIsRefusedAsTheServiceRefusesIt) {
  TempDir dir;
  const std::string path = dir.File("a#b.sqlite3");
  auto reader = Reader::Open(path);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().Message(), Store::Open(Bg(), path).error().Message());
  EXPECT_FALSE(fs::exists(path));
}

TEST(ReaderTest, ReadsAStoreWithoutChangingIt) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  makeStore(path);
  std::string before = support::ReadFile(path);
  {
    auto reader = Reader::Open(path);
    ASSERT_TRUE(reader) << reader.error().Message();
    auto ifaces = (*reader)->Interfaces();
    ASSERT_TRUE(ifaces);
    ASSERT_EQ(ifaces->size(), 1u);
    auto buckets = (*reader)->Buckets(ifaces->front().ID, 60, kT0 - 60, kT0 + 120);
    ASSERT_TRUE(buckets);
    ASSERT_EQ(buckets->size(), 1u);
    EXPECT_DOUBLE_EQ(buckets->front().RXBytes, 6000);
    EXPECT_DOUBLE_EQ(buckets->front().TXSecs, 60);
  }
  EXPECT_EQ(support::ReadFile(path), before);
  // No checkpoint on the way out: whatever log there is stays empty.
  const std::string wal = path + "-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
}

TEST(ReaderTest, BucketRangeIsHalfOpen) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  makeStore(path);
  auto reader = Reader::Open(path);
  ASSERT_TRUE(reader);
  auto id = (*reader)->Interfaces()->front().ID;
  EXPECT_EQ((*reader)->Buckets(id, 60, kT0, kT0 + 1)->size(), 1u);
  EXPECT_EQ((*reader)->Buckets(id, 60, kT0 - 60, kT0)->size(), 0u);
  EXPECT_EQ((*reader)->Buckets(id, 60, kT0 + 1, kT0 + 60)->size(), 0u);
}

TEST(ReaderTest, ZeroByteFileHasNoInterfaces) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  support::WriteFile(path, "");
  auto reader = Reader::Open(path);
  ASSERT_TRUE(reader) << reader.error().Message();
  EXPECT_TRUE((*reader)->Interfaces()->empty());
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(ReaderTest, AVersionOneStoreIsRead) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  makeStore(path);
  RawDb(path).Exec(
      "ALTER TABLE samples DROP COLUMN rx_counter; ALTER TABLE samples DROP COLUMN tx_counter;"
      "UPDATE meta SET value='1' WHERE key='schema_version'");
  auto reader = Reader::Open(path);
  ASSERT_TRUE(reader) << reader.error().Message();
  EXPECT_EQ((*reader)->Interfaces()->size(), 1u);
  RawDb raw(path);
  EXPECT_EQ(raw.Text("SELECT value FROM meta"), "1");
}

// Commits made while a reader is open stay out of everything it reads.
TEST(ReaderTest, AllReadsComeFromTheStateAtOpening) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Commit(Bg(), At(kT0 + 60), {"eth0"},
                            {Interval("eth0", At(kT0), At(kT0 + 60), 6000, 600)}));
  auto reader = Reader::Open(path);
  ASSERT_TRUE(reader) << reader.error().Message();
  auto id = (*reader)->Interfaces()->front().ID;

  ASSERT_TRUE(store->Commit(Bg(), At(kT0 + 120), {"eth0", "eth1"},
                            {Interval("eth0", At(kT0 + 60), At(kT0 + 120), 6000, 600),
                             Interval("eth1", At(kT0 + 60), At(kT0 + 120), 1, 1)}));
  EXPECT_EQ((*reader)->Interfaces()->size(), 1u);
  EXPECT_EQ((*reader)->Buckets(id, 60, kT0, kT0 + 3600)->size(), 1u);
  EXPECT_DOUBLE_EQ((*reader)->Buckets(id, 1800, kT0, kT0 + 3600)->front().RXBytes, 6000);

  auto later = Reader::Open(path);
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)->Interfaces()->size(), 2u);
  EXPECT_DOUBLE_EQ((*later)->Buckets(id, 1800, kT0, kT0 + 3600)->front().RXBytes, 12000);
}

}  // namespace
}  // namespace velandra::storage
