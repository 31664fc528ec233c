// The subscription to link notifications: a receiving thread that turns the
// datagrams of a subscribed transport into updates.
#pragma once

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "base/bounded_queue.h"
#include "base/error.h"
#include "collector/netlink_message.h"
#include "collector/netlink_socket.h"

namespace velandra::collector {

// One link notification as received, or the mark that some were lost.
struct Update {
  nlmsghdr Header{};
  ifinfomsg Info{};
  collector::Link Link;
  // Set, and the fields above left empty, when the kernel dropped
  // notifications for want of room in the socket: what the watcher knows of
  // the links may be stale from here on. Holds the receiving error.
  std::optional<base::Error> Lost;
};

// The updates received and not yet taken by the watcher; while it is full,
// the receiving thread waits.
using UpdateQueue = base::BoundedQueue<Update>;
inline constexpr size_t kUpdateQueueCapacity = 64;

class Subscription {
 public:
  // Called on the receiving thread for every problem met while receiving.
  using ErrorFn = std::function<void(const base::Error&)>;
  // Opens a new subscribed transport.
  using OpenFn = std::function<base::Result<std::unique_ptr<Transport>>()>;

  // Starts the receiving thread, which feeds `queue` until receiving fails,
  // and then closes it. When the transport overruns (ENOBUFS), the thread
  // replaces it by one from `reopen`, puts a Lost mark into the queue and
  // goes on; a failed reopening is reported and ends receiving.
  Subscription(std::unique_ptr<Transport> transport, OpenFn reopen,
               std::shared_ptr<UpdateQueue> queue, ErrorFn onError);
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
  // Replaces the overrun transport; false when receiving should end.
  bool renew(const base::Error& overrun);

  OpenFn reopen_;
  std::shared_ptr<UpdateQueue> queue_;
  ErrorFn onError_;
  // Replaced only by the receiving thread, which alone reads it unlocked;
  // Stop closes it from another thread.
  std::mutex mu_;
  std::unique_ptr<Transport> transport_;  // guarded by mu_ for Stop and renew
  bool stopped_ = false;                  // guarded by mu_
  std::jthread thread_;                   // last: it uses the members above
};

}  // namespace velandra::collector
