// One rendering pass: a snapshot of every interface to draw, then one image
// per interface and view, each written atomically under its fixed name.
//
//   RenderResult r = renderAll(ctx, {.cfg = cfg, .clock = *d.Clock, .loc = d.Loc,
//                                    .log = *d.Log, .store = *store,
//                                    .present = [this] { return Present(); }});
//   if (r.Err) log.error("...", {{"err", *r.Err}, {"archivos", r.Files}});
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/time.h"
#include "config/config.h"
#include "storage/records.h"
#include "storage/store.h"

namespace date {
class time_zone;
}

namespace velandra::service {

// What a pass reads. None of it changes while the service runs.
struct RenderPassDeps {
  const config::Config& cfg;
  base::Clock& clock;
  // Zone of the graphs' labels; null means the host's local zone.
  const date::time_zone* loc = nullptr;
  base::Logger& log;
  storage::Store& store;
  // The names of the interfaces present now.
  std::function<std::vector<std::string>()> present;
};

// The outcome of a pass: the images written, and the first error met (the
// snapshot's, the context's when cut short, or the first failed image's).
struct RenderResult {
  int Files = 0;
  std::optional<base::Error> Err{};
};

// A latest sample older than this is drawn as stale: three missed samples and
// some slack for a slow step.
base::Duration staleAfter(base::Duration sample_interval);

// Draws and writes every image of every interface that the snapshot returns.
// A failed image is logged and the pass goes on; a done context stops it
// before the next image.
RenderResult renderAll(const base::ContextPtr& ctx, const RenderPassDeps& deps);

}  // namespace velandra::service
