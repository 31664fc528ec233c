// Where -salida writes: the name given, after its symbolic links, and whether
// the report replaces it or is written into it.
//
//   auto target = informe::ResolveOutput("/run/velandra-informe/velandra.prom");
//   if (target->Direct) ... open and write; else ... replace target->Path atomically
#pragma once

#include <string>

#include "base/error.h"

namespace velandra::informe {

struct OutputTarget {
  // The name after every symbolic link: the file the report ends up in.
  std::string Path;
  // Something that exists and is no regular file (a device such as
  // /dev/stdout, a FIFO, a socket): written into as it is, never replaced.
  // Otherwise a regular file or a new name, replaced in one step.
  bool Direct = false;
};

// Follows the links of `path` one by one, also to a target that does not
// exist yet (which the report then creates). Fails on a loop of links.
base::Result<OutputTarget> ResolveOutput(const std::string& path);

// Fails, saying why, when -salida `path` leads (through links, or through
// another mount of the same directory) to what the service keeps: anything
// inside state directory `stateDir`, the history file of that directory
// wherever its own links put it, with its "-wal", "-shm" and "-journal", or an
// output directory's lock file. A report written there would replace it.
base::Status RefuseServiceFiles(const std::string& path, const std::string& stateDir);

}  // namespace velandra::informe
