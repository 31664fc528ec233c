// Whole-file reads of small kernel files (sysfs, procfs).
#pragma once

#include <string>

#include "base/error.h"

namespace velandra::collector {

// The whole content of `path`. Errors are system errors such as
// "open /x: no such file or directory".
base::Result<std::string> ReadFile(const std::string& path);

}  // namespace velandra::collector
