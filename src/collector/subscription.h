// The subscription to link notifications: a receiving thread that turns the
// datagrams of a subscribed transport into updates.
#pragma once

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "base/bounded_queue.h"
#include "base/error.h"
#include "collector/netlink_message.h"
#include "collector/netlink_socket.h"

namespace velandra::collector {

// One link notification as received.
struct Update {
  nlmsghdr Header{};
  ifinfomsg Info{};
  collector::Link Link;
};

// The updates received and not yet taken by the watcher; while it is full,
// the receiving thread waits.
using UpdateQueue = base::BoundedQueue<Update>;
inline constexpr size_t kUpdateQueueCapacity = 64;

class Subscription {
 public:
  // Called on the receiving thread for every problem met while receiving.
  using ErrorFn = std::function<void(const base::Error&)>;

  // Starts the receiving thread, which feeds `queue` until receiving fails,
  // and then closes it.
  Subscription(std::unique_ptr<Transport> transport, std::shared_ptr<UpdateQueue> queue,
               ErrorFn onError);
  // Stops, and waits for the receiving thread.
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Closes the transport, which ends the receiving thread.
  void Stop();

 private:
  void receive();
  // False when the queue was closed and receiving should end.
  bool handle(std::span<const uint8_t> datagram);

  std::unique_ptr<Transport> transport_;
  std::shared_ptr<UpdateQueue> queue_;
  ErrorFn onError_;
  std::jthread thread_;  // last: it uses the members above
};

}  // namespace velandra::collector
