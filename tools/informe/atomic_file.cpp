#include "informe/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velandra::informe {
namespace {

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

base::Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(const std::string& path) {
  std::string temp = directoryOf(path) + "/.velandra-informe-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", temp, errno));
  return std::unique_ptr<AtomicFile>(new AtomicFile(path, std::move(temp), fd));
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

base::Status AtomicFile::Write(std::string_view piece) {
  while (!piece.empty()) {
    ssize_t n = ::write(fd_, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::PathError("write", temp_, errno));
    piece.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status AtomicFile::Commit() {
  // Set on the open file, so the umask has no say: the collector runs as another user.
  if (::fchmod(fd_, 0644) != 0) return base::Fail(base::PathError("chmod", temp_, errno));
  if (::fsync(fd_) != 0) return base::Fail(base::PathError("fsync", temp_, errno));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return base::Fail(base::PathError("close", temp_, errno));
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    return base::Fail(base::PathError("rename", temp_ + " " + path_, errno));
  }
  committed_ = true;
  // The rename itself survives a crash only once the directory is on disk.
  int dir = ::open(directoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace velandra::informe
