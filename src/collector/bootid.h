// The identity of the current kernel boot.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velandra::collector {

inline constexpr std::string_view kBootIDPath = "/proc/sys/kernel/random/boot_id";

// The boot identity read from `path` (kBootIDPath when empty), trimmed of
// white space. Fails with "leyendo boot_id: ..." or "boot_id vacío".
base::Result<std::string> ReadBootID(std::string_view path = {});

}  // namespace velandra::collector
