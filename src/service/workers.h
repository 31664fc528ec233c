// The workers of a run (link watcher, web server, render loop) and the passes
// that frame them: the initial one before they start, the last one after they
// have all finished.
//
//   std::vector<std::jthread> workers;
//   StartWorkers(run, {.Cfg = cfg, .Log = d.Log, .Clock = *d.Clock,
//                      .Reader = d.Reader.get(), .Render = render}, workers);
//   ...
//   run->Cancel();
//   workers.clear();  // joins them
//   LastRenderPass(render, *d.Log);
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/logger.h"
#include "base/time.h"
#include "collector/reader.h"
#include "config/config.h"
#include "service/rendering.h"

namespace velandra::service {

// One rendering pass under the given context.
using RenderFn = std::function<RenderResult(const base::ContextPtr&)>;

// How long the last pass after a clean stop may take.
inline constexpr base::Duration kLastPassLimit = std::chrono::seconds(20);

struct WorkerDeps {
  const config::Config& Cfg;
  // Never null; the watcher and the web server keep their own reference.
  base::LoggerPtr Log;
  base::Clock& Clock;
  // Watched for link changes when it offers Watch; may be null.
  collector::Reader* Reader = nullptr;
  RenderFn Render;
};

// Starts, in this order, the link watcher (when the reader can watch), the web
// server (when Listen is set) and the render loop, each appended to `group`.
// All of them end once `run` is done; the caller cancels `run`, then joins.
void StartWorkers(const base::ContextPtr& run, const WorkerDeps& deps,
                  std::vector<std::jthread>& group);

// A pass at every tick of `interval` until `run` is done. A pass that fails
// because the run is stopping is not an error worth a record.
void RenderLoop(const base::ContextPtr& run, base::Duration interval, const RenderFn& render,
                base::Clock& clock, base::Logger& log);

// Follows link changes until `run` is done; a watcher that gives up is only a
// warning, since the readings still notice changes by index and name.
void WatchLinks(const base::ContextPtr& run, collector::Watcher& watcher,
                const base::LoggerPtr& log);

// Serves the web view until `run` is done; a server that fails ends the whole
// run, with the failure as the run context's cause.
void ServeWeb(const base::ContextPtr& run, const config::Config& cfg, const base::LoggerPtr& log);

// The record of the pass right after the first sampling step.
void RecordInitialPass(base::Logger& log, const RenderResult& result);

// The pass after a clean stop, under a context of its own (the root one is
// cancelled by then) that expires after `limit`.
void LastRenderPass(const RenderFn& render, base::Logger& log,
                    base::Duration limit = kLastPassLimit);

}  // namespace velandra::service
