// The store's plain records, as the service and the renderer receive them.
// No SQLite here: the graph module includes this header alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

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

// One level and time span asked of a snapshot.
struct Window {
  // Bucket length in seconds: 60, 1800 or 21600.
  int64_t Level = 0;
  // How far back from the snapshot time the buckets are wanted.
  base::Duration Length{};

  bool operator==(const Window&) const = default;
};

// One aggregate bucket as read back.
struct Bucket {
  // The bucket's start (whole seconds, UTC).
  base::Time Start{};
  double RXBytes = 0;
  double TXBytes = 0;
  // Seconds covered by valid data; 0 when the coverage is not recorded.
  double RXSecs = 0;
  double TXSecs = 0;
  // Highest sample rate that fell into the bucket, bits per second.
  double RXMax = 0;
  double TXMax = 0;

  bool operator==(const Bucket&) const = default;
};

// The newest valid sample of one direction.
struct Last {
  base::Time End{};
  // The sample's rate in that direction, bits per second.
  double BPS = 0;

  bool operator==(const Last&) const = default;
};

// One interface with its series, as a snapshot returns it.
struct IfaceData : Iface {
  // The name is in the present list given to Snapshot.
  bool Present = false;
  // One entry per requested window level; each list ascending by Start, possibly empty.
  std::map<int64_t, std::vector<Bucket>> Series;
  std::optional<Last> LastRX;
  std::optional<Last> LastTX;

  bool operator==(const IfaceData&) const = default;
};

}  // namespace velandra::storage
