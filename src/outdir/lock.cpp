#include "outdir/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace velandra::outdir {

const base::Error kErrAlreadyRunning =
    base::Error::Sentinel("otra instancia de velandra ya está en ejecución");

HeldLock::HeldLock(HeldLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

bool HeldLock::Linked() const {
  struct stat held {};
  struct stat named {};
  if (fd_ < 0 || ::fstat(fd_, &held) != 0 || held.st_nlink == 0) return false;
  if (::lstat(path_.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void HeldLock::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

base::Result<HeldLock> LockFile(const std::string& path) {
  // The output directory may be writable by others (a web root): a link put
  // there must not make us truncate and rewrite some other file as root.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return base::Fail(
        base::Wrap(fmt::format("abriendo bloqueo {}", path), base::PathError("open", path, errno)));
  }
  HeldLock file(fd, path);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    file.Close();
    if (code == EWOULDBLOCK) {
      return base::Fail(base::Error::Wrapping(
          fmt::format("{} ({})", kErrAlreadyRunning.Message(), path), kErrAlreadyRunning));
    }
    return base::Fail(base::Wrap(fmt::format("bloqueando {}", path), base::Error::FromErrno(code)));
  }
  // The id is only a hint for the administrator; the lock is what counts.
  std::string pid = fmt::format("{}\n", ::getpid());
  [[maybe_unused]] int truncated = ::ftruncate(fd, 0);
  [[maybe_unused]] ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
  return file;
}

}  // namespace velandra::outdir
