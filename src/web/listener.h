// The listening socket of the web view: the address forms of the
// configuration, bound by hand so that failures carry the system's own reason.
//
//   auto listener = web::Listener::Listen("127.0.0.1:0");  // port 0: a free one
//   if (!listener) return base::Fail(listener.error());   // "listen tcp ...: bind: ..."
//   uint16_t port = listener->Port();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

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

}  // namespace velandra::web
