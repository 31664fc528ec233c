#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "helpers.h"
#include "storage/schema.h"

namespace velandra::storage {
namespace {

namespace fs = std::filesystem;

std::string schemaDump(const std::string& path) {
  RawDb raw(path);
  std::string out;
  for (const auto& row :
       raw.Query("SELECT type,name,tbl_name,sql FROM sqlite_master ORDER BY name")) {
    for (const auto& col : row) out += col + "|";
    out += "\n";
  }
  return out;
}

TEST(OpenTest, CreatesMissingFileAtCurrentVersion) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->WALMode());
  RawDb raw(path);
  EXPECT_EQ(raw.Text("SELECT value FROM meta WHERE key='schema_version'"), "2");
  EXPECT_EQ(raw.Int("SELECT count(*) FROM meta"), 1);
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");
}

TEST(OpenTest, ZeroByteFileIsAnEmptyDatabase) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  std::ofstream(path).close();
  ASSERT_TRUE(MustOpen(path));
  RawDb raw(path);
  EXPECT_EQ(raw.Text("SELECT value FROM meta WHERE key='schema_version'"), "2");
}

// Declared name, type, NOT NULL, default and primary-key position of every column.
TEST(OpenTest, SchemaHasTheDeclaredColumnsKeysAndCascades) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  ASSERT_TRUE(MustOpen(path));
  RawDb raw(path);
  auto columns = [&](const std::string& table) {
    std::string out;
    for (const auto& r : raw.Query("SELECT name,type,\"notnull\",dflt_value,pk FROM "
                                   "pragma_table_info('" +
                                   table + "') ORDER BY cid")) {
      out += r[0] + " " + r[1] + " " + r[2] + " " + r[3] + " " + r[4] + "\n";
    }
    return out;
  };
  EXPECT_EQ(columns("meta"), "key TEXT 0 NULL 1\nvalue TEXT 1 NULL 0\n");
  EXPECT_EQ(columns("interfaces"),
            "id INTEGER 0 NULL 1\nname TEXT 1 NULL 0\nfile_base TEXT 1 NULL 0\n"
            "first_seen INTEGER 1 NULL 0\nlast_seen INTEGER 1 NULL 0\n");
  EXPECT_EQ(columns("samples"),
            "iface_id INTEGER 1 NULL 1\nend_ns INTEGER 1 NULL 2\nstart_ns INTEGER 1 NULL 0\n"
            "boot_id TEXT 1 NULL 0\nifindex INTEGER 1 NULL 0\nrx_valid INTEGER 1 NULL 0\n"
            "tx_valid INTEGER 1 NULL 0\nrx_bytes INTEGER 1 NULL 0\ntx_bytes INTEGER 1 NULL 0\n"
            "rx_bps REAL 0 NULL 0\ntx_bps REAL 0 NULL 0\nrx_counter BLOB 0 NULL 0\n"
            "tx_counter BLOB 0 NULL 0\n");
  EXPECT_EQ(columns("aggregates"),
            "iface_id INTEGER 1 NULL 1\nlevel INTEGER 1 NULL 2\nbucket INTEGER 1 NULL 3\n"
            "rx_bytes REAL 1 0 0\ntx_bytes REAL 1 0 0\nrx_secs REAL 1 0 0\ntx_secs REAL 1 0 0\n"
            "rx_max REAL 1 0 0\ntx_max REAL 1 0 0\n");
  for (const char* table : {"samples", "aggregates"}) {
    EXPECT_EQ(raw.Text(std::string("SELECT count(*) FROM pragma_foreign_key_list('") + table +
                       "') WHERE \"table\"='interfaces' AND \"from\"='iface_id' AND \"to\"='id' "
                       "AND on_delete='CASCADE'"),
              "1")
        << table;
    // A WITHOUT ROWID table has no rowid column to select.
    EXPECT_TRUE(raw.Query(std::string("SELECT name FROM pragma_table_list WHERE name='") + table +
                          "' AND wr=1")
                    .size() == 1)
        << table;
  }
  EXPECT_EQ(raw.Text("SELECT group_concat(name||'('||cols||')',' ') FROM (SELECT m.name, "
                     "(SELECT group_concat(name) FROM pragma_index_info(m.name)) AS cols FROM "
                     "sqlite_master m WHERE type='index' AND sql IS NOT NULL ORDER BY m.name)"),
            "aggregates_level_bucket(level,bucket) samples_end(end_ns)");
}

TEST(OpenTest, VersionOneFileGetsStepTwoOnly) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  {
    RawDb raw(path);
    raw.Exec(kMigrations[0]);
    raw.Exec("INSERT INTO meta(key,value) VALUES('schema_version','1')");
    raw.Exec("INSERT INTO interfaces VALUES(7,'eth0','eth0',100,200)");
    raw.Exec("INSERT INTO samples VALUES(7,2000,1000,'b',2,1,0,10,0,80.0,NULL)");
  }
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  RawDb raw(path);
  EXPECT_EQ(raw.Text("SELECT value FROM meta WHERE key='schema_version'"), "2");
  EXPECT_EQ(raw.Query("SELECT iface_id,end_ns,rx_bytes,rx_counter,tx_counter FROM samples"),
            (std::vector<std::vector<std::string>>{{"7", "2000", "10", "NULL", "NULL"}}));
  EXPECT_EQ(StoreTestPeer::LastEnd(*store).at(7), 2000);
}

TEST(OpenTest, CurrentFileOpensWithoutSchemaChange) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  {
    auto store = MustOpen(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Close());
  }
  const std::string before = schemaDump(path);
  const int64_t cookie = RawDb(path).Int("PRAGMA schema_version");
  ASSERT_TRUE(MustOpen(path));
  EXPECT_EQ(schemaDump(path), before);
  EXPECT_EQ(RawDb(path).Int("PRAGMA schema_version"), cookie);
}

TEST(OpenTest, FailedStepLeavesFileAsBefore) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  {
    RawDb raw(path);
    raw.Exec(kMigrations[0]);
    raw.Exec("INSERT INTO meta(key,value) VALUES('schema_version','0')");
  }
  // Step 1 cannot create `interfaces` a second time.
  const std::string before = schemaDump(path);
  auto store = Store::Open(Bg(), path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().Message(), "migración 0->1: table interfaces already exists");
  EXPECT_EQ(schemaDump(path), before);
  EXPECT_EQ(RawDb(path).Text("SELECT value FROM meta"), "0");
}

struct Refusal {
  std::string Label;
  std::function<void(RawDb&)> Setup;
  std::string Message;
  bool BadDatabase;
};

class RefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, RefusesAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  {
    RawDb raw(path);
    GetParam().Setup(raw);
  }
  const std::string before = schemaDump(path);
  auto store = Store::Open(Bg(), path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().Message(), GetParam().Message);
  EXPECT_EQ(store.error().Is(kErrBadDatabase), GetParam().BadDatabase);
  EXPECT_EQ(schemaDump(path), before);
}

void metaWith(RawDb& raw, const std::string& value) {
  raw.Exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  raw.Exec("INSERT INTO meta VALUES('schema_version','" + value + "')");
}

INSTANTIATE_TEST_SUITE_P(
    StoredFiles, RefusalTest,
    testing::Values(
        Refusal{"newer", [](RawDb& r) { metaWith(r, "3"); },
                "la base usa el esquema 3, más nuevo que el soportado (2)", false},
        Refusal{"letters", [](RawDb& r) { metaWith(r, "abc"); },
                "base de datos corrupta o no válida: schema_version inválida \"abc\"", true},
        Refusal{"negative", [](RawDb& r) { metaWith(r, "-1"); },
                "base de datos corrupta o no válida: schema_version inválida \"-1\"", true},
        Refusal{"empty_text", [](RawDb& r) { metaWith(r, ""); },
                "base de datos corrupta o no válida: schema_version inválida \"\"", true},
        Refusal{"blank", [](RawDb& r) { metaWith(r, " 2"); },
                "base de datos corrupta o no válida: schema_version inválida \" 2\"", true},
        Refusal{"overflow", [](RawDb& r) { metaWith(r, "99999999999999999999"); },
                "base de datos corrupta o no válida: schema_version inválida "
                "\"99999999999999999999\"",
                true},
        Refusal{"empty_meta",
                [](RawDb& r) { r.Exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)"); },
                "base de datos corrupta o no válida: falta schema_version", true},
        Refusal{"foreign",
                [](RawDb& r) {
                  r.Exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)");
                  r.Exec("INSERT INTO notes VALUES(1,'keep me')");
                },
                "base de datos corrupta o no válida: la base contiene tablas ajenas a velandra",
                true},
        Refusal{"foreign_view_only", [](RawDb& r) { r.Exec("CREATE VIEW v AS SELECT 1"); },
                "base de datos corrupta o no válida: la base contiene tablas ajenas a velandra",
                true}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.Label; });

TEST(OpenTest, ForeignDatabaseKeepsItsRows) {
  TempDir dir;
  const std::string path = dir.File("other.db");
  {
    RawDb raw(path);
    raw.Exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)");
    raw.Exec("INSERT INTO notes VALUES(1,'keep me')");
  }
  ASSERT_FALSE(Store::Open(Bg(), path));
  EXPECT_EQ(RawDb(path).Query("SELECT * FROM notes"),
            (std::vector<std::vector<std::string>>{{"1", "keep me"}}));
}

TEST(OpenTest, FileThatIsNoDatabase) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  {
    std::ofstream out(path);
    for (int i = 0; i < 200; ++i) out << "esto no es una base de datos\n";
  }
  auto store = Store::Open(Bg(), path);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().Is(kErrBadDatabase));
  EXPECT_EQ(store.error().Message(),
            "base de datos corrupta o no válida: " + path + ": file is not a database");
}

TEST(OpenTest, DamagedFileIsRefusedWithQuickCheckReport) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  {
    auto store = MustOpen(path);
    ASSERT_TRUE(store);
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("veth" + std::to_string(i));
    ASSERT_TRUE(store->Commit(Bg(), At(kT0), names, {}));
    ASSERT_TRUE(store->Close());
  }
  ASSERT_GT(fs::file_size(path), 8 * 4096u);
  {
    // A b-tree page header claiming far more cells than a page holds.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4 * 4096);
    f.write("\x0d\x00\x00\xff\xff", 5);
  }
  auto store = Store::Open(Bg(), path);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().Is(kErrBadDatabase));
  EXPECT_TRUE(store.error().Message().starts_with("base de datos corrupta o no válida: " + path +
                                                  ": quick_check: "))
      << store.error().Message();
}

TEST(OpenTest, MissingDirectoryIsReportedAsOpeningFailure) {
  TempDir dir;
  const std::string path = dir.File("no/such/history.sqlite3");
  auto store = Store::Open(Bg(), path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().Message(), "abriendo " + path + ": unable to open database file");
  EXPECT_FALSE(store.error().Is(kErrBadDatabase));
}

// A healthy file that cannot be checked right now (here another process
// holds it exclusively; a full disk does the same) must not be called damaged:
// an administrator told so might delete a good history.
TEST(OpenTest, LockedFileIsNotReportedAsDamage) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  {
    auto first = MustOpen(path);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->Close());
  }
  RawDb holder(path);
  holder.Exec("PRAGMA locking_mode=EXCLUSIVE");
  holder.Exec("BEGIN EXCLUSIVE");
  holder.Exec("INSERT INTO meta(key,value) VALUES('prueba','1')");

  auto store = Store::Open(Bg(), path);
  ASSERT_FALSE(store);
  EXPECT_FALSE(store.error().Is(kErrBadDatabase)) << store.error().Message();
  EXPECT_TRUE(store.error().Message().starts_with("abriendo " + path + ": "))
      << store.error().Message();
  holder.Exec("ROLLBACK");
}

TEST(OpenTest, EndedContextIsNotReportedAsDamage) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  ASSERT_TRUE(MustOpen(path));
  auto ctx = base::Context::WithCancel(Bg());
  ctx->Cancel();
  auto store = Store::Open(ctx, path);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().Is(base::kErrCanceled));
  EXPECT_FALSE(store.error().Is(kErrBadDatabase));
}

TEST(OpenTest, ReservedCharactersAnywhereInPathAreRefusedBeforeTouchingFiles) {
  TempDir dir;
  for (const std::string sub : {"a#b", "a?b"}) {
    fs::create_directory(dir.File(sub));
    for (const std::string& path :
         {dir.File(sub) + "/history.sqlite3", dir.Path() + "/history" + sub.substr(1, 1)}) {
      auto store = Store::Open(Bg(), path);
      ASSERT_FALSE(store) << path;
      EXPECT_EQ(store.error().Message(),
                "la ruta de la base no puede contener '?' ni '#': " + path);
      EXPECT_FALSE(fs::exists(path)) << path;
    }
    EXPECT_TRUE(fs::is_empty(dir.File(sub)));
  }
}

TEST(OpenTest, FileAndCompanionsAreOwnerOnly) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << suffix;
  }
}

TEST(OpenTest, CloseCheckpointsTheLogAway) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Commit(Bg(), At(kT0), {"eth0"}, {}));
  ASSERT_TRUE(store->Close());
  std::error_code ec;
  auto size = fs::file_size(path + "-wal", ec);
  EXPECT_TRUE(ec || size == 0) << size;
  EXPECT_EQ(RawDb(path).Int("SELECT count(*) FROM interfaces"), 1);
}

// Another process reading the history at the stop: closing does not wait for
// it, and what the checkpoint could not copy past its read is in the log,
// which the next opening reads back.
TEST(OpenTest, CloseDoesNotWaitForAReader) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  auto step = [&](int n) {
    auto r = store->Commit(Bg(), At(kT0 + 10 * n), {"eth0"},
                           {Interval("eth0", At(kT0 + 10 * (n - 1)), At(kT0 + 10 * n))});
    ASSERT_TRUE(r && r->Inserted == 1) << (r ? "" : r.error().Message());
  };
  for (int n = 1; n <= 3; ++n) ASSERT_NO_FATAL_FAILURE(step(n));
  RawDb reader(path, false);
  reader.Exec("BEGIN");
  ASSERT_EQ(reader.Int("SELECT count(*) FROM samples"), 3);
  for (int n = 4; n <= 6; ++n) ASSERT_NO_FATAL_FAILURE(step(n));

  auto closing = std::async(std::launch::async, [&] { return store->Close(); });
  // Only a guard against a hang: waiting for the reader would take the whole
  // ten seconds of the busy timeout, far longer than this.
  const bool closedWhileRead =
      closing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_EQ(reader.Int("SELECT count(*) FROM samples"), 3);
  reader.Exec("COMMIT");
  EXPECT_TRUE(closing.get());
  EXPECT_TRUE(closedWhileRead) << "the close waited for the reader";
  store.reset();

  std::error_code ec;
  EXPECT_GT(fs::file_size(path + "-wal", ec), 0u) << ec.message();
  store = MustOpen(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(RawDb(path).Int("SELECT count(*) FROM samples"), 6);
  ASSERT_NO_FATAL_FAILURE(step(7));
  EXPECT_TRUE(store->Close());
}

TEST(OpenTest, ParseVersionAcceptsOnlySignedDecimals) {
  EXPECT_EQ(ParseVersion("2"), 2);
  EXPECT_EQ(ParseVersion("+2"), 2);
  EXPECT_EQ(ParseVersion("-1"), -1);
  EXPECT_EQ(ParseVersion("007"), 7);
  for (const char* bad :
       {"", "+", "-", "2 ", " 2", "2a", "0x2", "1e3", "+-1", "9223372036854775808"}) {
    EXPECT_FALSE(ParseVersion(bad)) << bad;
  }
}

}  // namespace
}  // namespace velandra::storage
