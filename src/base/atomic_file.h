// Replacing a file that others read, in one step and durably: the content goes
// to a temporary file beside the target, reaches stable storage, and is renamed
// over the target; the directory is synced after the rename, so that the new
// name survives a crash too. A reader of the target sees the old content or the
// new, never part of it; after a crash the target holds one or the other.
//
//   auto file = base::AtomicFile::Create(path, {.Prefix = ".velandra-informe-"});
//   if (!file) return base::Fail(file.error());
//   (*file)->Write(piece);         // as often as needed, through a 64 KiB buffer
//   return (*file)->Commit();      // or let it go: the temporary goes, the target stays
//
// Many files are replaced with one wait for the disk by taking Commit's steps
// apart: Finish(DataSync::Started) each file, then SyncData each (or Finish
// with DataSync::Later and one SyncFileSystem), then Rename each, then one
// SyncDir of their directory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_sink.h"
#include "base/error.h"

namespace velandra::base {

// A temporary's name: Prefix, random decimal digits, Suffix. Files of this
// pattern are never a target of their own.
struct TempPattern {
  std::string_view Prefix{};
  std::string_view Suffix{};
};

// When Finish puts a file's data on stable storage.
enum class DataSync {
  // Synced (fsync) before Finish returns.
  Now,
  // Writeback started without waiting; SyncData waits for it. The file is
  // closed meanwhile, so that many can wait at once without holding
  // descriptors.
  Started,
  // Not at all: the caller syncs the whole file system (SyncFileSystem)
  // before the rename.
  Later,
};

// The content is written in pieces of at most this size.
inline constexpr size_t kAtomicFileBuffer = 65536;

class AtomicFile final : public ByteSink {
 public:
  // A new temporary of `pattern` in the directory of `path` (the working
  // directory when it names none), owner-only until finished. Fails with the
  // system error of "open <dir>/<prefix>*<suffix>".
  static Result<std::unique_ptr<AtomicFile>> Create(std::string path, TempPattern pattern);

  // Closes the temporary and removes it unless it was renamed.
  ~AtomicFile() override;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Takes all of `bytes` into the buffer, writing it out as it fills.
  Status Write(std::span<const uint8_t> bytes) override;
  Status Write(std::string_view text);

  // Finish(DataSync::Now), Rename, SyncDir of the target's directory.
  Status Commit();

  // The content is complete: the buffer written out, mode 0644 set on the open
  // file (whatever the process's umask), the data synced or not as `sync`
  // says, and the file closed unless writeback was only started.
  Status Finish(DataSync sync);
  // Waits for the data of a file finished with DataSync::Started.
  Status SyncData();
  // Renames the temporary over the target in one step, after finishing it
  // with DataSync::Now or SyncData where that is still due; from then on the temporary's name is
  // gone and nothing is removed.
  Status Rename();

  const std::string& Path() const { return path_; }
  const std::string& TempPath() const { return temp_; }
  // The directory that holds the target and the temporary.
  const std::string& Dir() const { return dir_; }

 private:
  AtomicFile(std::string path, std::string dir, std::string temp, int fd);
  Status writeOut(std::span<const uint8_t> bytes);
  Status close();

  std::string path_;
  std::string dir_;
  std::string temp_;
  int fd_;
  bool finished_ = false;
  bool syncDue_ = false;
  bool renamed_ = false;
  std::vector<uint8_t> buf_;
};

// Makes the entries of `dir` durable: a rename into it survives a crash.
// Fails with the system error of "open <dir>" or "fsync <dir>".
Status SyncDir(const std::string& dir);

// Puts all data of the file system that holds `dir` on stable storage, other
// programs' included. Fails with the system error of "open <dir>" or "syncfs <dir>".
Status SyncFileSystem(const std::string& dir);

}  // namespace velandra::base
