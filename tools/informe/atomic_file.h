// Replacing a file that others read, in one step: a reader (node_exporter's
// textfile collector) sees the old content or the new, never part of it.
//
//   auto file = informe::AtomicFile::Create("/run/velandra-informe/velandra.prom");
//   if (!file) return file.error();
//   (*file)->Write(piece);         // as often as needed
//   return (*file)->Commit();      // or let it go: nothing changes
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velandra::informe {

class AtomicFile {
 public:
  // A temporary ".velandra-informe-XXXXXX" in the directory of `path`, a name
  // that no collector reads.
  static base::Result<std::unique_ptr<AtomicFile>> Create(const std::string& path);

  // Removes the temporary unless Commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  base::Status Write(std::string_view piece);

  // Mode 0644, synced, renamed over the path, the directory synced.
  base::Status Commit();

 private:
  AtomicFile(std::string path, std::string temp, int fd)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}

  std::string path_;
  std::string temp_;
  int fd_;
  bool committed_ = false;
};

}  // namespace velandra::informe
