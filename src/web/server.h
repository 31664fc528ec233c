// The web view: a read-only HTTP/1.1 server over the output directory that
// serves an index page of the graphs and the PNG images themselves.
//
//   web::Server server{.Dir = cfg.OutputDir, .Refresh = cfg.RenderInterval, .Log = log};
//   base::Status st = server.Run(run_ctx, cfg.Listen);  // blocks until run_ctx is cancelled
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/time.h"
#include "web/limits.h"
#include "web/listener.h"

namespace velandra::web {

// The web view's configuration; nothing in it changes while serving, so the
// request threads share it read-only.
struct Server {
  // Directory whose images are listed and served.
  std::string Dir;
  // The index page's reload period; below one second the page does not reload.
  base::Duration Refresh{};
  // Receives the start record; null writes nothing.
  base::LoggerPtr Log;

  // Listens on `listen` and serves until `ctx` is cancelled, then shuts down
  // gracefully (at most 5 s). A failure to listen is returned at once; the
  // caller wraps it as "servidor HTTP en <dirección>: <causa>".
  base::Status Run(const base::ContextPtr& ctx, std::string_view listen) const;

  // Serves on an already open listener; returns on cancellation (success) or
  // when serving fails (its error).
  base::Status ServeListener(const base::ContextPtr& ctx, Listener listener) const;
};

// ServeListener under other limits than the standard ones, so that tests can
// watch the limits act without waiting minutes.
base::Status ServeListenerWithLimits(const Server& server, const base::ContextPtr& ctx,
                                     Listener listener, const Limits& limits);

}  // namespace velandra::web
