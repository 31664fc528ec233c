// The start-up and shutdown sequence run by main between arming the stop
// signals and choosing the exit status.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "collector/reader.h"
#include "config/config.h"

namespace velandra {

// One way of reading the counters: a new source is one more entry in
// StartupSources::Readers, in the place of its preference.
struct CounterSource {
  // Names the source in the warning that it cannot be used: "netlink",
  // "/sys/class/net".
  std::string Name;
  std::function<base::Result<std::shared_ptr<collector::Reader>>()> Open;
};

// Where the sequence gets the boot identity, its reader and its clock. The
// host's are the default; tests hand in their own.
struct StartupSources {
  std::function<base::Result<std::string>()> BootID;
  // Tried in order; the first that opens reads the counters, and each one
  // passed over is a warning that names the next.
  std::vector<CounterSource> Readers;
  std::function<std::shared_ptr<base::Clock>()> Clock;

  static StartupSources Host();
};

// Opens the service, runs it until `root` is cancelled or it fails, closes it,
// and writes the start and end records. An error means exit status 1.
base::Status RunService(const config::Config& cfg, const base::LoggerPtr& log,
                        const base::ContextPtr& root);
base::Status RunService(const config::Config& cfg, const base::LoggerPtr& log,
                        const base::ContextPtr& root, const StartupSources& sources);

}  // namespace velandra
