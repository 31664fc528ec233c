// Lock files: one per directory, so that a second instance pointed at the same
// output or state directory refuses to start while the first keeps running.
#pragma once

#include <string>

#include "base/error.h"

namespace velandra::outdir {

// Message of the error that a lock held by another process gives; the lock
// file's path follows it in parentheses.
extern const base::Error kErrAlreadyRunning;

// An open lock file holding an exclusive advisory lock. The lock lasts as long
// as the file stays open; the file itself is never deleted.
class HeldLock {
 public:
  HeldLock() = default;
  HeldLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~HeldLock() { Close(); }
  HeldLock(HeldLock&& other) noexcept;
  HeldLock& operator=(HeldLock&& other) noexcept;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  const std::string& Path() const { return path_; }
  bool Held() const { return fd_ >= 0; }
  // True while Path() still names the file held open. Once the file was
  // removed (or another put in its place) the lock guards nothing: a second
  // instance would create a new file there and lock that one.
  bool Linked() const;
  // Releases the lock; close errors are of no use to anyone here.
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens `path` (creating it with mode 0600), locks it without waiting and
// writes the process id into it.
base::Result<HeldLock> LockFile(const std::string& path);

// A claim on a directory by its path, which removing the directory or its
// lock file cannot take away: a lock file guards the file it locked, and once
// that is removed a second instance would lock a new one in its place. The
// claim is an abstract unix socket whose name is made from the directory's
// resolved path and its role; the kernel holds the name for the process
// until it closes the socket or ends, and no file stands for it. Names are
// per network namespace: instances in different ones are told apart by the
// lock files alone.
class DirClaim {
 public:
  DirClaim() = default;
  explicit DirClaim(int fd) : fd_(fd) {}
  ~DirClaim() { Close(); }
  DirClaim(DirClaim&& other) noexcept;
  DirClaim& operator=(DirClaim&& other) noexcept;
  DirClaim(const DirClaim&) = delete;
  DirClaim& operator=(const DirClaim&) = delete;

  void Close();

 private:
  int fd_ = -1;
};

// Claims `dir` in `role` ("salida", "estado"). When another process holds the
// claim, fails as LockFile does for a held lock, naming `lockPath`, the lock
// file that stands for the same directory; any other failure (a host that
// refuses such sockets) is returned as it is, for the caller to weigh.
base::Result<DirClaim> ClaimDir(std::string_view role, const std::string& dir,
                                const std::string& lockPath);

}  // namespace velandra::outdir
