// The transport that carries netlink messages, and its socket form.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace velandra::collector {

struct Datagram {
  size_t Size = 0;
  // The sender's port id; 0 is the kernel.
  uint32_t Sender = 0;
};

// Where netlink requests go and replies come from. The reader keeps one for
// its link dumps and opens one per subscription; tests replace it with
// crafted replies.
class Transport {
 public:
  virtual ~Transport() = default;
  // The port id the kernel assigned to this end.
  virtual uint32_t PortID() const = 0;
  virtual base::Status Send(std::span<const uint8_t> message) = 0;
  // Blocks for the next datagram and stores it at the start of `buf`, which
  // grows to hold it.
  virtual base::Result<Datagram> Receive(std::vector<uint8_t>& buf) = 0;
  // Makes a blocked Receive, and every later one, fail. Safe from any thread.
  virtual void Close() = 0;
};

struct SocketOptions {
  // Multicast group mask to join; 0 for none.
  uint32_t Groups = 0;
  // Send and receive time-outs; zero means none.
  base::Duration Timeout{};
};

// A NETLINK_ROUTE socket in the calling thread's network namespace.
base::Result<std::unique_ptr<Transport>> OpenRouteSocket(const SocketOptions& options);

}  // namespace velandra::collector
