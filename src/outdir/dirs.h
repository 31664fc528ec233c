// Directory creation with the modes the service promises.
#pragma once

#include <sys/types.h>
#include <string>

#include "base/error.h"

namespace velandra::outdir {

// Creates `path` and every missing parent with `mode` (subject to the umask).
// An existing directory is fine; an existing non-directory is not.
base::Status MakeDirs(const std::string& path, mode_t mode);

}  // namespace velandra::outdir
