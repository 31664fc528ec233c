#include "outdir/atomic_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "outdir/names.h"

namespace velandra::outdir {

namespace {

constexpr size_t kBufferSize = 65536;
// Collisions need another process racing on the same name; give up long after that.
constexpr int kCreateAttempts = 10000;

// The temporary file: closed and removed when destroyed, unless kept.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

  base::Status Close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return base::Fail(base::PathError("close", path_, errno));
    return {};
  }
  // The file now lives under another name: nothing to remove.
  void Keep() { kept_ = true; }

 private:
  int fd_;
  std::string path_;
  bool kept_ = false;
};

std::string directoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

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

base::Result<std::unique_ptr<TempFile>> createTemp(const std::string& dir) {
  std::string stem = dir + "/" + std::string(kTempPrefix);
  int err = EEXIST;
  for (int attempt = 0; attempt < kCreateAttempts && err == EEXIST; ++attempt) {
    std::string path = stem + std::to_string(randomNumber()) + std::string(kTempSuffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_unique<TempFile>(fd, std::move(path));
    err = errno;
  }
  return base::Fail(base::PathError("open", stem + "*" + std::string(kTempSuffix), err));
}

base::Status writeAll(int fd, const std::string& path, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::PathError("write", path, errno));
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// A fixed 64 KiB buffer between the encoder and the file.
class BufferedWriter final : public base::ByteSink {
 public:
  explicit BufferedWriter(const TempFile& file) : file_(file) { buf_.reserve(kBufferSize); }

  base::Status Write(std::span<const uint8_t> bytes) override {
    if (buf_.size() + bytes.size() > kBufferSize) {
      if (auto st = Flush(); !st) return st;
    }
    if (bytes.size() >= kBufferSize) return writeAll(file_.Fd(), file_.Path(), bytes);
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return {};
  }

  base::Status Flush() {
    auto st = writeAll(file_.Fd(), file_.Path(), buf_);
    buf_.clear();
    return st;
  }

 private:
  const TempFile& file_;
  std::vector<uint8_t> buf_;
};

}  // namespace

base::Status WriteAtomic(const std::string& path, const WriteFn& write) {
  auto temp = createTemp(directoryOf(path));
  if (!temp) return base::Fail(base::Wrap("creando temporal", temp.error()));
  TempFile& file = **temp;  // removed on every return below but the last

  BufferedWriter out(file);
  if (auto st = write(out); !st) return base::Fail(base::Wrap("codificando PNG", st.error()));
  if (auto st = out.Flush(); !st) return st;
  // Set on the open file, so the process's umask has no say.
  if (::fchmod(file.Fd(), 0644) != 0)
    return base::Fail(base::PathError("chmod", file.Path(), errno));
  if (::fsync(file.Fd()) != 0) return base::Fail(base::PathError("fsync", file.Path(), errno));
  if (auto st = file.Close(); !st) return st;
  if (::rename(file.Path().c_str(), path.c_str()) != 0) {
    int err = errno;
    return base::Fail(base::Wrap("reemplazando " + path,
                                 base::PathError("rename", file.Path() + " " + path, err)));
  }
  file.Keep();
  return {};
}

}  // namespace velandra::outdir
