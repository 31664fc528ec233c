// Removal of images from the output directory: an interface's images when it
// leaves the history, and the temporaries a crash left behind.
//
//   for (const outdir::RemoveFailure& f : outdir::RemoveImages(cfg.OutputDir, iface.FileBase))
//     log.Warn("...", {{"archivo", f.Path}, {"err", f.Err}});
//   outdir::RemoveTemps(cfg.OutputDir);
//   for (const std::string& base : outdir::ImageBases(cfg.OutputDir)) ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velandra::outdir {

// An image that could not be removed, and why.
struct RemoveFailure {
  std::string Path;
  base::Error Err;
};

// Removes the image of every view of `fileBase`. An image that does not
// exist is no failure; a file base that cannot be one the store made removes
// nothing and fails for each view.
std::vector<RemoveFailure> RemoveImages(std::string_view outputDir, std::string_view fileBase);

// The file bases that have at least one view's image in `outputDir` (a regular
// file named base-suffix.png), each once, in no particular order. A directory
// that cannot be read has none.
std::vector<std::string> ImageBases(const std::string& outputDir);

// Removes the regular files of the temporary pattern from `outputDir`,
// leaving directories and links of that name alone. Best effort: a directory
// that cannot be read, or a file that cannot be removed, is left as it is.
void RemoveTemps(const std::string& outputDir);

}  // namespace velandra::outdir
