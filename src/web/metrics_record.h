// What /metrics shows: the service's own counts and times, which the service
// hands over at each request, and the web view's connection counts beside
// them. Plain values, copied out of the counters at that moment.
//
//   web::Server server{..., .Metrics = [&counters] { return counters.Read(); }};
//   std::string text = web::MetricsText({.Service = figures, .Connections = set.Figures()});
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace velandra::web {

// Bytes of validated intervals stored for one device since the service started.
struct DeviceBytes {
  std::string Device;
  uint64_t RX = 0;
  uint64_t TX = 0;
};

// Readings or directions refused for one reason since the service started.
struct Distrusted {
  // One of a fixed set of English words ("clock_jump", ...).
  std::string_view Reason;
  uint64_t Count = 0;
};

// The last finished rendering pass.
struct PassFigures {
  base::Time End{};
  base::Duration Took{};
  uint64_t Drawn = 0;
  uint64_t Failed = 0;
};

struct ServiceFigures {
  std::string Version;
  base::Time Start{};
  base::Duration SampleInterval{};
  // Sampling steps whose intervals reached the history.
  uint64_t Steps = 0;
  // The instant the newest stored step is stamped with; none before the first.
  std::optional<base::Time> LastStep;
  uint64_t CommitFailures = 0;
  // Every reason, also those never met.
  std::vector<web::Distrusted> Distrusted;
  uint64_t Passes = 0;
  std::optional<PassFigures> LastPass;
  // Sorted by device.
  std::vector<DeviceBytes> Devices;
};

// The connections of the web view: counted by its connection table.
struct ConnectionFigures {
  uint64_t Open = 0;
  // Connections refused at a cap since the server started.
  uint64_t Refused = 0;
};

struct MetricsRecord {
  ServiceFigures Service;
  ConnectionFigures Connections;
};

// Gives the service's figures as of the call; called from the request threads.
using MetricsSource = std::function<ServiceFigures()>;

}  // namespace velandra::web
