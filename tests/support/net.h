// Loopback sockets for tests that need a port: one held open, one that was
// free a moment ago, and one HTTP request to a server listening there.
//
//   support::LoopbackListener taken;           // the service must fail to listen here
//   uint16_t port = support::FreePort();       // for a service that must listen
//   support::HttpReply r = support::HttpGet(port, "/metrics");
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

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

struct HttpReply {
  // 0 when no answer came.
  int Status = 0;
  // The status line and the header fields, as sent.
  std::string Head;
  std::string Body;

  // The value of the first field `name` (any case), or empty.
  std::string Header(std::string_view name) const;
};

// One HTTP/1.0 request to 127.0.0.1:`port`, read until the server closes the
// connection or `limit` passes without a byte.
HttpReply HttpGet(uint16_t port, const std::string& target, const std::string& method = "GET",
                  std::chrono::seconds limit = std::chrono::seconds(10));

}  // namespace velandra::support
