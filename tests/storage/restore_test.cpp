// The history written back from the open store after its file was removed
// from under it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "helpers.h"
#include "support/files.h"

namespace velandra::storage {
namespace {

using support::Exists;
using support::ReadFile;
using support::WriteFile;

class RestoreTest : public StoreTest {
 protected:
  // Commits eth0's n-th ten-second interval.
  void Step(int n) {
    auto st = store_->Commit(
        Bg(), At(kT0 + 10 * n), {"eth0"},
        {Interval("eth0", At(kT0 + 10 * (n - 1)), At(kT0 + 10 * n), 100 * n, 10 * n)});
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_EQ(st->Inserted, 1);
  }

  std::string Scratch() const { return path_ + ".restaurando"; }
  std::string Aside() const { return path_ + ".apartado"; }

  static int64_t RowCount(Tx& tx) {
    auto stmt = tx.Db().Prepare("SELECT count(*) FROM samples");
    EXPECT_TRUE(stmt && stmt->Step().value_or(false));
    return stmt ? stmt->Int64(0) : -1;
  }
};

TEST_F(RestoreTest, RemovedFileComesBackWithEverythingCommittedBeforeAndAfter) {
  struct Case {
    const char* Name;
    std::vector<const char*> Removed;
  };
  const Case cases[] = {
      // As when its whole directory goes.
      {"con sus compañeros", {"", "-wal", "-shm"}},
      // The write-ahead log and the shared memory of the removed file stay behind.
      {"solo", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    path_ = dir.File("history.sqlite3");
    store_ = MustOpen(path_);
    ASSERT_TRUE(store_);
    ASSERT_TRUE(store_->WALMode());
    for (int n = 1; n <= 3; ++n) ASSERT_NO_FATAL_FAILURE(Step(n));
    EXPECT_FALSE(store_->Moved());

    for (const char* suffix : c.Removed) std::filesystem::remove(path_ + suffix);
    EXPECT_TRUE(store_->Moved());
    // Still recorded, into the file the store has open.
    for (int n = 4; n <= 5; ++n) ASSERT_NO_FATAL_FAILURE(Step(n));

    auto restored = store_->Restore(Bg(), Scratch(), Aside());
    ASSERT_TRUE(restored) << restored.error().Message();
    EXPECT_FALSE(store_->Moved());
    EXPECT_FALSE(Exists(Scratch()));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Seen by others at once, and recorded into after.
    EXPECT_EQ(RawDb(path_, false).Int("SELECT count(*) FROM samples"), 5);
    for (int n = 6; n <= 7; ++n) ASSERT_NO_FATAL_FAILURE(Step(n));
    EXPECT_EQ(RawDb(path_, false).Int("SELECT count(*) FROM samples"), 7);

    ASSERT_TRUE(store_->Close());
    store_.reset();
    RawDb db(path_, false);
    EXPECT_EQ(db.Text("PRAGMA quick_check"), "ok");
    EXPECT_EQ(db.Text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.Int("SELECT count(*) FROM samples"), 7);
    EXPECT_EQ(db.Int("SELECT sum(rx_bytes) FROM samples"), 100 * (1 + 2 + 3 + 4 + 5 + 6 + 7));
    EXPECT_EQ(db.Int("SELECT CAST(sum(rx_bytes) AS INTEGER) FROM aggregates WHERE level = 60"),
              100 * (1 + 2 + 3 + 4 + 5 + 6 + 7));
    // Opened again, it goes on where it stopped.
    store_ = MustOpen(path_);
    ASSERT_TRUE(store_);
    Step(8);
  }
}

// A reader still inside its transaction on the removed file when the store
// moves on: closing it later must leave the restored file and its log alone.
TEST_F(RestoreTest, ConnectionLentDuringTheRestoreClosesWithoutTouchingTheNewFile) {
  ASSERT_NO_FATAL_FAILURE(Step(1));
  auto reader = std::make_unique<base::Result<Tx>>(StoreTestPeer::Read(*store_));
  ASSERT_TRUE(*reader) << reader->error().Message();
  ASSERT_EQ(RowCount(**reader), 1);
  // Opens a second connection while the reader holds the first.
  ASSERT_NO_FATAL_FAILURE(Step(2));
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
  ASSERT_NO_FATAL_FAILURE(Step(3));
  ASSERT_TRUE(store_->Restore(Bg(), Scratch(), Aside()));
  ASSERT_NO_FATAL_FAILURE(Step(4));
  ASSERT_NO_FATAL_FAILURE(Step(5));
  // The new file's log holds steps 4 and 5 now; the old reader goes.
  // Still on the removed file, in the state it began in.
  EXPECT_EQ(RowCount(**reader), 1);
  reader.reset();
  ASSERT_NO_FATAL_FAILURE(Step(6));
  EXPECT_EQ(RawDb(path_, false).Int("SELECT count(*) FROM samples"), 6);
  ASSERT_TRUE(store_->Close());
  store_.reset();
  RawDb db(path_, false);
  EXPECT_EQ(db.Text("PRAGMA quick_check"), "ok");
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples"), 6);
}

// Another file put at the path goes aside whole, under a name of its own
// (a free one when the first is taken), and the store's history comes back.
TEST_F(RestoreTest, FileStandingAtThePathGoesAsideWhole) {
  Step(1);
  WriteFile(Aside(), "apartado antes\n");
  std::filesystem::remove(path_);
  WriteFile(path_, "no es del servicio\n");
  EXPECT_TRUE(store_->Moved());

  auto restored = store_->Restore(Bg(), Scratch(), Aside());
  ASSERT_TRUE(restored) << restored.error().Message();
  EXPECT_EQ(*restored, Aside() + "-2");
  EXPECT_EQ(ReadFile(Aside() + "-2"), "no es del servicio\n");
  EXPECT_EQ(ReadFile(Aside()), "apartado antes\n");
  EXPECT_FALSE(Exists(Scratch()));
  EXPECT_FALSE(store_->Moved());
  Step(2);
  EXPECT_EQ(RawDb(path_, false).Int("SELECT count(*) FROM samples"), 2);
}

// An older copy of the history renamed over it, as a backup put back with
// mv: it goes aside as it was, every connection stays on the store's own
// file meanwhile (none opens the copy), and nothing recorded is lost.
TEST_F(RestoreTest, CopyRenamedOverItGoesAsideAndNothingIsLost) {
  ASSERT_NO_FATAL_FAILURE(Step(1));
  const std::string backup = dir_.File("copia.sqlite3");
  RawDb(path_, false).Exec("VACUUM INTO '" + backup + "'");
  ASSERT_NO_FATAL_FAILURE(Step(2));
  std::filesystem::rename(backup, path_);
  EXPECT_TRUE(store_->Moved());
  // A reader beside the writer needs a second connection: it is not opened on the copy.
  auto reader = std::make_unique<base::Result<Tx>>(StoreTestPeer::Read(*store_));
  ASSERT_TRUE(*reader) << reader->error().Message();
  EXPECT_EQ(RowCount(**reader), 2);
  reader.reset();
  ASSERT_NO_FATAL_FAILURE(Step(3));
  auto list = store_->ListDrawn(Bg(), At(kT0 + 30), {"eth0"}, At(kT0));
  ASSERT_TRUE(list && list->Drawn.size() == 1u);
  auto read = store_->ReadSeries(Bg(), At(kT0 + 30), {{60, std::chrono::hours(1)}}, list->Drawn[0]);
  ASSERT_TRUE(read && *read);
  EXPECT_TRUE(list->Drawn[0].LastRX);
  EXPECT_EQ(list->Drawn[0].LastRX->End, At(kT0 + 30));

  auto restored = store_->Restore(Bg(), Scratch(), Aside());
  ASSERT_TRUE(restored) << restored.error().Message();
  EXPECT_EQ(*restored, Aside());
  ASSERT_NO_FATAL_FAILURE(Step(4));
  ASSERT_TRUE(store_->Close());
  store_.reset();
  EXPECT_EQ(RawDb(path_, false).Int("SELECT count(*) FROM samples"), 4);
  EXPECT_EQ(RawDb(Aside(), false).Text("PRAGMA quick_check"), "ok");
  EXPECT_EQ(RawDb(Aside(), false).Int("SELECT count(*) FROM samples"), 1);
}

TEST_F(RestoreTest, SaveCopyLeavesThePathAlone) {
  ASSERT_NO_FATAL_FAILURE(Step(1));
  std::filesystem::remove(path_);
  WriteFile(path_, "de otra instancia\n");
  ASSERT_NO_FATAL_FAILURE(Step(2));
  auto saved = store_->SaveCopy(Bg(), Scratch(), Aside());
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(*saved, Aside());
  EXPECT_EQ(ReadFile(path_), "de otra instancia\n");
  EXPECT_FALSE(Exists(Scratch()));
  EXPECT_EQ(RawDb(Aside(), false).Int("SELECT count(*) FROM samples"), 2);
}

TEST_F(RestoreTest, LeftoverCopyOfAnEarlierTryIsReplaced) {
  Step(1);
  WriteFile(Scratch(), "copia a medias\n");
  WriteFile(Scratch() + "-journal", "diario a medias\n");
  std::filesystem::remove(path_);

  auto restored = store_->Restore(Bg(), Scratch(), Aside());
  ASSERT_TRUE(restored) << restored.error().Message();
  EXPECT_FALSE(Exists(Scratch()));
  EXPECT_FALSE(Exists(Scratch() + "-journal"));
  EXPECT_EQ(RawDb(path_, false).Int("SELECT count(*) FROM samples"), 1);
}

}  // namespace
}  // namespace velandra::storage
