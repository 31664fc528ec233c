// Putting the open history back at its path once the file was removed from
// under the store or another was put in its place, and copying it out.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/path.h"
#include "storage/pool.h"
#include "storage/store.h"

namespace velandra::storage {
namespace {

// The leftovers of an earlier try: the copy and its rollback journal.
void removeScratch(const std::string& scratch) {
  for (const char* suffix : {"", "-journal"}) (void)::unlink((scratch + suffix).c_str());
}

// Renames `from` to `want`, or to `want` with "-2", "-3", ... when that name
// is taken, never over an existing file; the name it got.
base::Result<std::string> renameToFree(const std::string& from, const std::string& want) {
  for (int n = 1; n <= 100; ++n) {
    std::string to = n == 1 ? want : fmt::format("{}-{}", want, n);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno != EEXIST) return base::Fail(base::PathError("rename", to, errno));
  }
  return base::Fail(base::PathError("rename", want, EEXIST));
}

// Copies the whole database that `source` has open into the empty file `scratch`.
base::Status copyInto(Db& source, const std::string& scratch) {
  auto dest = Db::Open(scratch);
  if (!dest) return base::Fail(dest.error());
  sqlite3_backup* backup = sqlite3_backup_init((*dest)->Raw(), "main", source.Raw(), "main");
  if (backup == nullptr) return base::Fail((*dest)->Error(sqlite3_errcode((*dest)->Raw())));
  // One step for every page: the writers wait for the store's lock meanwhile,
  // so the copy never has to start over.
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) return base::Fail((*dest)->Error(stepped));
  if (finished != SQLITE_OK) return base::Fail((*dest)->Error(finished));
  // Closing the copy's connection leaves everything in its one file: it wrote
  // with a rollback journal, which is gone once the copy committed.
  return {};
}

}  // namespace

void Store::noteFile() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  db_->Pin(dev_, ino_);
}

bool Store::Moved() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return st.st_dev != dev_ || st.st_ino != ino_;
}

base::Status Store::copyOpen(const base::ContextPtr& ctx, const std::string& scratch) {
  removeScratch(scratch);
  // Every connection open now is on the file the store has open (the pool
  // opens none on another), and sees every commit.
  auto source = db_->AcquireOpen(ctx);
  if (!source) return base::Fail(source.error());
  if (auto copied = copyInto(source->Db(), scratch); !copied) return copied;
  (void)::chmod(scratch.c_str(), S_IRUSR | S_IWUSR);
  return {};
}

base::Result<std::string> Store::Restore(const base::ContextPtr& ctx, const std::string& scratch,
                                         const std::string& aside) {
  std::lock_guard lock(mu_);
  auto failed = [&](const base::Error& err) {
    removeScratch(scratch);
    return base::Fail(base::Wrap(fmt::format("restaurando {}", path_), err));
  };
  if (auto copied = copyOpen(ctx, scratch); !copied) return failed(copied.error());
  // A file put in its place (a copy renamed over it) goes aside whole: it may
  // be a history too, and is neither replaced nor read.
  std::string putAside;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    auto moved = renameToFree(path_, aside);
    if (!moved) return failed(moved.error());
    putAside = std::move(*moved);
  }
  // Companions found beside the path belong to the file the store has open,
  // whose connections have them open: the restored file must not take them
  // for its own.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    (void)::unlink((path_ + suffix).c_str());
  }
  if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
    return failed(base::PathError("rename", path_, errno));
  }
  noteFile();
  // From here on every connection opens the restored file.
  db_->Retire();
  // The renames survive a crash once the directory is synced.
  if (auto synced = base::SyncDir(base::DirOf(path_)); !synced) {
    return base::Fail(base::Wrap(fmt::format("restaurando {}", path_), synced.error()));
  }
  return putAside;
}

base::Result<std::string> Store::SaveCopy(const base::ContextPtr& ctx, const std::string& scratch,
                                          const std::string& dest) {
  std::lock_guard lock(mu_);
  auto failed = [&](const base::Error& err) {
    removeScratch(scratch);
    return base::Fail(base::Wrap(fmt::format("guardando una copia de {}", path_), err));
  };
  if (auto copied = copyOpen(ctx, scratch); !copied) return failed(copied.error());
  auto saved = renameToFree(scratch, dest);
  if (!saved) return failed(saved.error());
  if (auto synced = base::SyncDir(base::DirOf(*saved)); !synced) return failed(synced.error());
  return saved;
}

}  // namespace velandra::storage
