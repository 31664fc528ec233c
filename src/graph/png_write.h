// Atomic PNG output: a reader of the target never sees a partly written file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"
#include "graph/image.h"

namespace velandra::graph {

// Stores img as a standard, lossless PNG at path, replacing any file there in one step.
// The finished file has mode 0644 whatever the process's umask.
base::Status WritePNG(const std::string& path, const Image& img);

}  // namespace velandra::graph
