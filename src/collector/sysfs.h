// The counter reader over the statistics files of /sys/class/net.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "collector/reader.h"

namespace velandra::collector {

inline constexpr std::string_view kSysfsRoot = "/sys/class/net";

// Reads <Root>/<name>/ifindex and statistics/{rx,tx}_bytes of every entry.
// Holds no state besides Root, so Read may run on any thread.
class SysfsReader final : public Reader {
 public:
  SysfsReader() = default;
  explicit SysfsReader(std::string root) : Root(std::move(root)) {}

  // The directory to list; empty means kSysfsRoot.
  std::string Root;

  std::string Name() const override { return "sysfs"; }
  // Entries in ascending byte order of their names; an entry without a
  // readable ifindex is no interface and is left out.
  base::Result<std::vector<Counter>> Read() override;
};

// One counter file: an unsigned decimal of at most 64 bits, white space around
// it allowed; no sign, base prefix or separators. Sets *value also on failure:
// the largest 64-bit value for a number too large for 64 bits, else 0.
base::Status ReadUint(const std::string& path, uint64_t* value);

}  // namespace velandra::collector
