// The web view: a read-only HTTP/1.1 server over the output directory that
// serves an index page of the graphs and the PNG images themselves.
//
//   web::Server server{.Dir = cfg.OutputDir, .Refresh = cfg.RenderInterval, .Log = log};
//   base::Status st = server.Run(run_ctx, cfg.Listen);  // blocks until run_ctx is cancelled
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/time.h"

namespace velandra::web {

// A TCP socket that listens; closes it when destroyed.
class Listener {
 public:
  // Listens on ":PORT" (all addresses, IPv6 and IPv4 where the host has both)
  // or "A.B.C.D:PORT" / "[v6]:PORT". Port 0 takes a free port.
  static base::Result<Listener> Listen(std::string_view address);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // The actual local address: "127.0.0.1:43521", "[::]:8080".
  std::string Address() const;
  uint16_t Port() const;

  // Hands the socket over; the Listener no longer closes it.
  int Release();

 private:
  explicit Listener(int fd) : fd_(fd) {}
  int fd_ = -1;
};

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
  base::Status serveListener(const base::ContextPtr& ctx, Listener listener) const;
};

}  // namespace velandra::web
