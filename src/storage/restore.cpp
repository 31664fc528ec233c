// Putting the open history back at its path once the file was removed from
// under the store.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "storage/pool.h"
#include "storage/store.h"

namespace velandra::storage {
namespace {

// The leftovers of an earlier try: the copy and its rollback journal.
void removeScratch(const std::string& scratch) {
  for (const char* suffix : {"", "-journal"}) (void)::unlink((scratch + suffix).c_str());
}

// The rename and the file it names survive a crash once the directory is synced.
void syncDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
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
}

bool Store::Moved() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return st.st_dev != dev_ || st.st_ino != ino_;
}

base::Status Store::Restore(const base::ContextPtr& ctx, const std::string& scratch) {
  std::lock_guard lock(mu_);
  auto failed = [&](const base::Error& err) {
    removeScratch(scratch);
    return base::Fail(base::Wrap(fmt::format("restaurando {}", path_), err));
  };
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    return base::Fail(
        base::Wrap(fmt::format("restaurando {}", path_), base::PathError("stat", path_, EEXIST)));
  }
  removeScratch(scratch);
  {
    // Any connection open now is on the removed file, and sees every commit.
    auto source = db_->AcquireOpen(ctx);
    if (!source) return failed(source.error());
    if (auto copied = copyInto(source->Db(), scratch); !copied) return failed(copied.error());
  }
  (void)::chmod(scratch.c_str(), S_IRUSR | S_IWUSR);
  // Nothing stands at the path, so companions found beside it are those of a
  // file removed alone: they belong to the removed file, whose connections
  // have them open, and the restored file must not take them for its own.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    (void)::unlink((path_ + suffix).c_str());
  }
  if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
    return failed(base::PathError("rename", path_, errno));
  }
  syncDir(path_);
  noteFile();
  // From here on every connection opens the restored file.
  db_->Retire();
  return {};
}

}  // namespace velandra::storage
