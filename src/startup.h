// The start-up and shutdown sequence run by main between arming the stop
// signals and choosing the exit status.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "config/config.h"

namespace velandra {

// Opens the service, runs it until `root` is cancelled or it fails, closes it,
// and writes the start and end records. An error means exit status 1.
base::Status RunService(const config::Config& cfg, const base::LoggerPtr& log,
                        const base::ContextPtr& root);

}  // namespace velandra
