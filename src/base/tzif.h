// The contents of a compiled zone file (TZif, RFC 8536), as the zone
// database installs them under /usr/share/zoneinfo.
//
//   std::optional<base::TZif> z = base::ParseTZif(bytes);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velandra::base {

struct TZifType {
  // Seconds east of UTC.
  int32_t Offset = 0;
  bool Dst = false;
  std::string Abbrev;
};

struct TZif {
  // Ascending UTC seconds at which Types[TypeOf[i]] takes effect.
  std::vector<int64_t> Times;
  std::vector<uint8_t> TypeOf;
  // Never empty; Types[0] holds before the first transition.
  std::vector<TZifType> Types;
  // The POSIX rule for instants past the last transition; empty when none.
  std::string Footer;
};

// Null when `bytes` is not a whole, consistent zone file.
std::optional<TZif> ParseTZif(std::string_view bytes);

}  // namespace velandra::base
