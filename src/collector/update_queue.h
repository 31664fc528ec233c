// The bounded queue between the subscription's receiving thread and the watcher.
#pragma once

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "collector/netlink_message.h"

namespace velandra::collector {

// One link notification as received.
struct Update {
  nlmsghdr Header{};
  ifinfomsg Info{};
  collector::Link Link;
};

class UpdateQueue {
 public:
  static constexpr size_t kCapacity = 64;

  enum class Next { Update, Closed, Interrupted };

  // Waits while the queue is full. False once the queue is closed.
  bool Push(Update update);
  // Waits for an update, the closing of the queue or Interrupt. Updates put in
  // before the closing still come out first.
  Next Pop(Update& out);
  // No more updates; wakes both sides.
  void Close();
  // Wakes the consumer with kInterrupted, now and on every later Pop.
  void Interrupt();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Update> updates_;
  bool closed_ = false;
  bool interrupted_ = false;
};

}  // namespace velandra::collector
