#include "outdir/lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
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

namespace {

base::Error alreadyRunning(const std::string& path) {
  return base::Error::Wrapping(fmt::format("{} ({})", kErrAlreadyRunning.Message(), path),
                               kErrAlreadyRunning);
}

// 64-bit FNV-1a: the name must fit the socket address, whatever the path's length.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The path with its links resolved, so that two spellings of one directory
// claim one name; as given when it cannot be resolved.
std::string resolved(const std::string& dir) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(dir.c_str(), nullptr), &::free);
  return real ? std::string(real.get()) : dir;
}

}  // namespace

DirClaim::DirClaim(DirClaim&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirClaim& DirClaim::operator=(DirClaim&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void DirClaim::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

base::Result<DirClaim> ClaimDir(std::string_view role, const std::string& dir,
                                const std::string& lockPath) {
  const std::string name = fmt::format("velandra/{}/{:016x}", role, fnv1a(resolved(dir)));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract: the name starts after a zero byte and is no file anywhere.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::PathError("socket", name, errno));
  DirClaim claim(fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    if (errno == EADDRINUSE) return base::Fail(alreadyRunning(lockPath));
    return base::Fail(base::PathError("bind", name, errno));
  }
  return claim;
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
      return base::Fail(alreadyRunning(path));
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
