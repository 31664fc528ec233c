// The workers of a run: the link watcher, the web server and the render loop.
// They start after the first sampling step and its pass, and all end once the
// run context is done.
//
//   std::vector<std::jthread> workers;
//   StartWorkers(run, env, schedule, workers);
//   ...
//   run->Cancel();
//   workers.clear();  // joins them
#pragma once

#include <thread>
#include <vector>

#include "base/context.h"
#include "base/logger.h"
#include "collector/reader.h"
#include "config/config.h"
#include "service/env.h"
#include "service/render_schedule.h"
#include "web/figures.h"

namespace velandra::service {

// Starts, in this order, the link watcher (when the reader can watch), the web
// server (when Listen is set) and the render loop of `rendering`, each
// appended to `group`. The caller cancels `run`, then joins.
void StartWorkers(const base::ContextPtr& run, const Env& env, RenderSchedule& rendering,
                  std::vector<std::jthread>& group);

// Follows link changes until `run` is done; a watcher that gives up is only a
// warning, since the readings still notice changes by index and name.
void WatchLinks(const base::ContextPtr& run, collector::Watcher& watcher,
                const base::LoggerPtr& log);

// Serves the web view until `run` is done, answering by the run's clock; a
// server that fails ends the whole run, with the failure as the run context's cause.
void ServeWeb(const base::ContextPtr& run, const Env& env);

}  // namespace velandra::service
