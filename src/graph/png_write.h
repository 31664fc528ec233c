// Atomic PNG output: a reader of the target never sees a partly written file.
//
//   base::Status st = graph::WritePNG("/srv/graficas/eth0-dia.png", img);
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/error.h"
#include "graph/image.h"

namespace velandra::graph {

// Stores img as a standard, lossless PNG at path, replacing any file there in one step.
// The finished file has mode 0644 whatever the process's umask. Fails with
// "creando temporal: ...", "codificando PNG: ...", "reemplazando <path>: ..." or
// the bare system error of flushing, changing the mode, syncing or closing.
base::Status WritePNG(const std::string& path, const Image& img);

// Where writeAtomic's content goes: a buffered stream over the temporary file.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual base::Status write(std::span<const uint8_t> bytes) = 0;
};

using WriteFn = std::function<base::Status(ByteSink&)>;

// Writes the whole content through write into a temporary file
// ".velandra-tmp-<digits>.png" beside path, makes it durable with mode 0644,
// then renames it over path. On any failure the temporary file is removed and
// the target is left as it was.
base::Status writeAtomic(const std::string& path, const WriteFn& write);

}  // namespace velandra::graph
