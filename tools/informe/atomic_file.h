// Replacing a file that others read, in one step: a reader (node_exporter's
// textfile collector) sees the old content or the new, never half of it.
//
//   auto st = informe::WriteAtomic("/run/velandra-informe/velandra.prom", text);
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velandra::informe {

// Writes `content` to a temporary file ".velandra-informe-XXXXXX" in the
// directory of `path` (a name no collector reads), syncs it with mode 0644,
// renames it over `path` and syncs the directory. On failure the temporary
// is removed and `path` is left as it was.
base::Status WriteAtomic(const std::string& path, std::string_view content);

}  // namespace velandra::informe
