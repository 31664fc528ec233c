// The web view: a read-only HTTP/1.1 server over the output directory that
// serves an index page of the graphs and the PNG images themselves.
//
//   web::Site site{.Dir = cfg.OutputDir, .Refresh = cfg.RenderInterval, .Log = log};
//   base::Status st = web::Run(site, run_ctx, cfg.Listen);  // blocks until run_ctx is cancelled
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "web/limits.h"
#include "web/listener.h"
#include "web/site.h"

namespace velandra::web {

// Listens on `listen` and serves `site` until `ctx` is cancelled, then shuts
// down gracefully (at most 5 s). A failure to listen is returned at once; the
// caller wraps it as "servidor HTTP en <dirección>: <causa>".
base::Status Run(const Site& site, const base::ContextPtr& ctx, std::string_view listen);

// Serves on an already open listener; returns on cancellation (success) or
// when serving fails (its error). Other limits than the standard ones let
// tests watch the limits act without waiting minutes.
base::Status ServeListener(const Site& site, const base::ContextPtr& ctx, Listener listener,
                           const Limits& limits = {});

}  // namespace velandra::web
