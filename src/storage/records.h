// The store's plain records of interfaces, as the service receives them. The
// buckets and samples inside them are traffic's records; no SQLite here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "traffic/bucket.h"

namespace velandra::storage {

// One registered interface.
struct Iface {
  int64_t ID = 0;
  // The name as the kernel reports it; the registry's key.
  std::string Name;
  // Sanitized and unique among registered interfaces; the stem of its image file names.
  std::string FileBase;
  // The latest sampling step in which the interface was present (whole seconds, UTC).
  base::Time LastSeen{};

  bool operator==(const Iface&) const = default;
};

// One interface with its series, as a rendering pass reads it.
struct IfaceData : Iface {
  // The name is in the present list given to ListDrawn.
  bool Present = false;
  // One entry per requested window level; each list ascending by Start, possibly empty.
  std::map<int64_t, std::vector<traffic::Bucket>> Series;
  std::optional<traffic::Last> LastRX;
  std::optional<traffic::Last> LastTX;

  bool operator==(const IfaceData&) const = default;
};

}  // namespace velandra::storage
