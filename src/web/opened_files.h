// The versions of the image files this thread has lately opened. A file is
// replaced by renaming a new one over it, and any change to its mode, owner or
// contents moves its change time; so a status that shows the same device,
// inode and change time as one seen on an opened file is of a file that still
// opens. A revalidation can then be answered from one stat of the path, with
// no open, fstat and close.
//
//   NoteOpened(path, st);                      // after open and fstat succeeded
//   if (StillOpens(path, st)) ...              // st from stat(path)
#pragma once

#include <sys/stat.h>

#include <string>

namespace velandra::web {

// Remembers that `path`, whose opened file's status is `st`, opened. Each
// thread keeps its own few hundred paths, so no lock is taken.
void NoteOpened(const std::string& path, const struct stat& st);

// Whether `st`, the status of `path` now, is of the version noted as opened.
bool StillOpens(const std::string& path, const struct stat& st);

}  // namespace velandra::web
