// A transport that plays back crafted datagrams.
#pragma once

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

#include "collector/netlink_socket.h"
#include "messages.h"

namespace velandra::collector::testing {

// A datagram to play, built from the request's sequence number and the port id;
// or, with Errno set, a receive that fails as recvmsg(2) would.
struct Reply {
  std::function<Bytes(uint32_t seq, uint32_t port)> Build;
  uint32_t Sender = 0;
  int Errno = 0;
};

class FakeTransport final : public Transport {
 public:
  static constexpr uint32_t kPort = 4242;

  explicit FakeTransport(std::deque<Reply> replies, bool blockAtEnd = false)
      : replies_(std::move(replies)), blockAtEnd_(blockAtEnd) {}

  uint32_t PortID() const override { return kPort; }

  base::Status Send(std::span<const uint8_t> message) override {
    std::lock_guard lock(mu_);
    sent_.emplace_back(message.begin(), message.end());
    if (message.size() >= sizeof(nlmsghdr)) {
      nlmsghdr nlh;
      std::memcpy(&nlh, message.data(), sizeof nlh);
      seq_ = nlh.nlmsg_seq;
    }
    return {};
  }

  base::Result<Datagram> Receive(std::vector<uint8_t>& buf) override {
    std::unique_lock lock(mu_);
    if (replies_.empty() && blockAtEnd_) cv_.wait(lock, [this] { return closed_; });
    if (closed_) return base::Fail("socket netlink cerrado");
    if (replies_.empty()) return base::Fail("sin más respuestas");
    Reply reply = std::move(replies_.front());
    replies_.pop_front();
    ++delivered_;
    if (reply.Errno != 0)
      return base::Fail(base::Wrap("recvmsg", base::Error::FromErrno(reply.Errno)));
    Bytes data = reply.Build(seq_, kPort);
    buf.assign(data.begin(), data.end());
    return Datagram{data.size(), reply.Sender};
  }

  void Close() override {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // How many datagrams Receive has handed out.
  size_t Delivered() const {
    std::lock_guard lock(mu_);
    return delivered_;
  }

  std::vector<Bytes> Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Reply> replies_;
  bool blockAtEnd_;
  bool closed_ = false;
  uint32_t seq_ = 0;
  size_t delivered_ = 0;
  std::vector<Bytes> sent_;
};

}  // namespace velandra::collector::testing
