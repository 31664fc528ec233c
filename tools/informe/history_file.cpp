#include "informe/history_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "outdir/names.h"

namespace velandra::informe {
namespace {

bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

bool readOnlyMount(const std::string& dir) {
  struct statvfs fs {};
  return ::statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// The service holds its lock file for as long as it runs. The shared lock
// taken here to look is let go at once, so that it never keeps a service
// from starting.
bool serviceRunning(const std::string& lockPath) {
  int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno != ENOENT;
  bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  if (!held) (void)::flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

// Only the service writes a history, and a service that has the file open in
// WAL mode keeps its "-wal" and "-shm" beside it until it closes, and its lock
// for as long as it runs. With neither companion there, no writer has the file
// open; on a read-only mount none can, and otherwise the service's lock says
// that none runs. A service that starts meanwhile writes its log first, not the
// file, so the few reads of a report still see one state of the history.
bool noWriter(const std::string& stateDir, const std::string& db) {
  if (exists(db + "-wal") || exists(db + "-shm")) return false;
  return readOnlyMount(stateDir) || !serviceRunning(outdir::StateLockFileName(stateDir));
}

}  // namespace

base::Result<std::unique_ptr<storage::Reader>> OpenHistory(const std::string& stateDir) {
  std::string db = outdir::HistoryFileName(stateDir);
  auto reader = storage::Reader::Open(db);
  if (reader || !reader.error().Is(storage::kErrUnavailable) || !noWriter(stateDir, db)) {
    return reader;
  }
  return storage::Reader::Open(db, storage::Reader::Access::Immutable);
}

}  // namespace velandra::informe
