// Opening the service's history for a report, also where it lies on
// read-only media (a read-only mount, a backup copy in a directory the user
// may not write).
//
//   auto reader = informe::OpenHistory(stateDir);
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "storage/reader.h"

namespace velandra::informe {

// The history file of state directory `stateDir`, read as storage::Reader
// reads it. Where that fails because the log's shared-memory index cannot be
// made, and no process can be writing the file, it is read as it lies on disk.
base::Result<std::unique_ptr<storage::Reader>> OpenHistory(const std::string& stateDir);

}  // namespace velandra::informe
