#include "atomic_file.h"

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

// The temporary: closed and removed on every path but the successful one.
class Temp {
 public:
  explicit Temp(std::string pattern) : path_(std::move(pattern)) {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  }
  ~Temp() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool opened() const { return fd_ >= 0; }
  base::Status close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return base::fail(base::path_error("close", path_, errno));
    return {};
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

base::Status writeAll(const Temp& t, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(t.fd(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::path_error("write", t.path(), errno));
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

base::Status WriteAtomic(const std::string& path, std::string_view content) {
  std::string dir = directoryOf(path);
  Temp t(dir + "/.velandra-informe-XXXXXX");
  if (!t.opened()) {
    int err = errno;
    t.keep();  // nothing was made
    return base::fail(base::path_error("open", t.path(), err));
  }
  if (auto st = writeAll(t, content); !st) return st;
  // Set on the open file, so the umask has no say: the collector runs as another user.
  if (::fchmod(t.fd(), 0644) != 0) return base::fail(base::path_error("chmod", t.path(), errno));
  if (::fsync(t.fd()) != 0) return base::fail(base::path_error("fsync", t.path(), errno));
  if (auto st = t.close(); !st) return st;
  if (::rename(t.path().c_str(), path.c_str()) != 0) {
    return base::fail(base::path_error("rename", t.path() + " " + path, errno));
  }
  t.keep();
  // The rename itself survives a crash only once the directory is on disk.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace velandra::informe
