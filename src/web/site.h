// What the web view serves and how: the directory, the index page's reload
// period, the log and the clock. Fixed before the first request, so the event
// loops share it without a lock.
//
//   web::Site site{.Dir = cfg.OutputDir, .Refresh = cfg.RenderInterval, .Log = log};
//   base::Status st = web::Run(site, run_ctx, cfg.Listen);  // until run_ctx is cancelled
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "base/logger.h"
#include "base/time.h"
#include "web/figures.h"
#include "web/metrics_record.h"

namespace velandra::web {

struct Site {
  // Directory whose images are listed and served; empty is the working directory.
  std::string Dir;
  // The index page's reload period; below one second the page does not reload.
  base::Duration Refresh{};
  // Receives the start record and what goes wrong while serving; null writes nothing.
  base::LoggerPtr Log;
  // The time of every answer (its Date, the latest Last-Modified it gives)
  // and of the records of a time at a connection cap; the host's clocks when null.
  base::Clock* Clock = nullptr;
  // The figures shown beside the graphs; null shows the graphs alone.
  const FiguresBoard* Figures = nullptr;
  // The service's own figures, for /metrics; without them /metrics is a 500.
  MetricsSource Metrics{};
  // The counts of the connection table; the server sets it as it starts serving.
  std::function<ConnectionFigures()> Connections{};
};

}  // namespace velandra::web
