// Loopback sockets for tests that need a port: one held open, or one that
// was free a moment ago.
//
//   support::LoopbackListener taken;           // the service must fail to listen here
//   uint16_t port = support::FreePort();       // for a service that must listen
#pragma once

#include <cstdint>

namespace velandra::support {

// A TCP socket listening on 127.0.0.1 until destruction; port 0 takes a free one.
class LoopbackListener {
 public:
  explicit LoopbackListener(uint16_t port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The port it listens on; 0 when it could not.
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port that was free when asked; 0 when none could be had.
uint16_t FreePort();

}  // namespace velandra::support
