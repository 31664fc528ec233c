// Crash-safe replacement of an image in the output directory: a reader of the
// target never sees a partly written file.
//
//   base::Status st = outdir::WriteAtomic(path, [&img](base::ByteSink& out) {
//     return graph::EncodePNG(img, out);
//   });
#pragma once

#include <functional>
#include <string>

#include "base/byte_sink.h"
#include "base/error.h"

namespace velandra::outdir {

// Writes the whole content of the image.
using WriteFn = std::function<base::Status(base::ByteSink&)>;

// Writes the whole content through `write` into a temporary file
// ".velandra-tmp-<digits>.png" beside path, through a 64 KiB buffer, makes it
// durable with mode 0644 whatever the process's umask, then renames it over
// path. On any failure the temporary file is removed and the target is left as
// it was. Fails with "creando temporal: ...", "codificando PNG: ..." (from
// `write`), "reemplazando <path>: ..." or the bare system error of flushing,
// changing the mode, syncing or closing.
base::Status WriteAtomic(const std::string& path, const WriteFn& write);

}  // namespace velandra::outdir
