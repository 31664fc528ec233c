#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>

#include "base/path.h"

namespace velandra::base {
namespace {

// Collisions need another process racing on the same name; give up long after that.
constexpr int kCreateAttempts = 10000;

// The random part of temporary names. Seeded once per thread from the kernel,
// or from the clock and the process id where getrandom is unavailable.
uint32_t randomNumber() {
  thread_local std::mt19937 random = [] {
    uint32_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) {
      seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             static_cast<uint32_t>(::getpid());
    }
    return std::mt19937(seed);
  }();
  return static_cast<uint32_t>(random());
}

// A directory opened for syncing, closed when it goes.
class DirFd {
 public:
  explicit DirFd(const std::string& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(std::string path, TempPattern pattern) {
  std::string dir = DirOf(path);
  const std::string stem = dir + "/" + std::string(pattern.Prefix);
  int err = EEXIST;
  for (int attempt = 0; attempt < kCreateAttempts && err == EEXIST; ++attempt) {
    std::string temp = stem + std::to_string(randomNumber()) + std::string(pattern.Suffix);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      return std::unique_ptr<AtomicFile>(
          new AtomicFile(std::move(path), std::move(dir), std::move(temp), fd));
    }
    err = errno;
  }
  return Fail(PathError("open", stem + "*" + std::string(pattern.Suffix), err));
}

AtomicFile::AtomicFile(std::string path, std::string dir, std::string temp, int fd)
    : path_(std::move(path)), dir_(std::move(dir)), temp_(std::move(temp)), fd_(fd) {
  buf_.reserve(kAtomicFileBuffer);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!renamed_) ::unlink(temp_.c_str());
}

Status AtomicFile::writeOut(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathError("write", temp_, errno));
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

Status AtomicFile::Write(std::span<const uint8_t> bytes) {
  if (finished_ || fd_ < 0) return Fail(PathError("write", temp_, EBADF));
  if (buf_.size() + bytes.size() > kAtomicFileBuffer) {
    auto st = writeOut(buf_);
    buf_.clear();
    if (!st) return st;
  }
  if (bytes.size() >= kAtomicFileBuffer) return writeOut(bytes);
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return {};
}

Status AtomicFile::Write(std::string_view text) {
  return Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Status AtomicFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(PathError("close", temp_, errno));
  return {};
}

Status AtomicFile::Finish(DataSync sync) {
  if (finished_ || fd_ < 0) return Fail(PathError("write", temp_, EBADF));
  finished_ = true;
  auto st = writeOut(buf_);
  buf_.clear();
  buf_.shrink_to_fit();
  if (!st) return st;
  // Set on the open file, so the process's umask has no say.
  if (::fchmod(fd_, 0644) != 0) return Fail(PathError("chmod", temp_, errno));
  switch (sync) {
    case DataSync::Now:
      if (::fsync(fd_) != 0) return Fail(PathError("fsync", temp_, errno));
      break;
    case DataSync::Started:
      // Only a head start for SyncData: a failure here shows again there.
      (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
      syncDue_ = true;
      break;
    case DataSync::Later:
      break;
  }
  return close();
}

Status AtomicFile::SyncData() {
  if (!syncDue_) return {};
  // The data belongs to the file, not to the descriptor that wrote it: a new
  // one syncs it, and is told of a write-back error that nobody has seen yet.
  const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", temp_, errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(PathError("fsync", temp_, err));
  syncDue_ = false;
  return {};
}

Status AtomicFile::Rename() {
  // The data must be on disk before the name is.
  if (!finished_) {
    if (auto st = Finish(DataSync::Now); !st) return st;
  }
  if (auto st = SyncData(); !st) return st;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    return Fail(PathError("rename", temp_ + " " + path_, errno));
  }
  renamed_ = true;
  return {};
}

Status AtomicFile::Commit() {
  if (auto st = Finish(DataSync::Now); !st) return st;
  if (auto st = Rename(); !st) return st;
  return SyncDir(dir_);
}

Status SyncDir(const std::string& dir) {
  DirFd d(dir);
  if (d.Fd() < 0) return Fail(PathError("open", dir, errno));
  if (::fsync(d.Fd()) != 0) return Fail(PathError("fsync", dir, errno));
  return {};
}

Status SyncFileSystem(const std::string& dir) {
  DirFd d(dir);
  if (d.Fd() < 0) return Fail(PathError("open", dir, errno));
  if (::syncfs(d.Fd()) != 0) return Fail(PathError("syncfs", dir, errno));
  return {};
}

}  // namespace velandra::base
