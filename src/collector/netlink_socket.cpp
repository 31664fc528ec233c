#include "collector/netlink_socket.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/duration.h"

namespace velandra::collector {
namespace {

// Replies up to this size need one receive; larger ones grow the buffer.
constexpr size_t kInitialBuffer = 32 * 1024;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

base::Error sysError(std::string_view op) { return base::Wrap(op, base::Error::FromErrno(errno)); }

class RouteSocket final : public Transport {
 public:
  RouteSocket(UniqueFd fd, UniqueFd wake, uint32_t port, base::Duration timeout)
      : fd_(std::move(fd)), wake_(std::move(wake)), port_(port), timeout_(timeout) {}

  uint32_t PortID() const override { return port_; }

  base::Status Send(std::span<const uint8_t> message) override {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
      ssize_t n = ::sendto(fd_.Get(), message.data(), message.size(), 0,
                           reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
      if (n >= 0) return {};
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return base::Fail(timedOut("sendto"));
      return base::Fail(sysError("sendto"));
    }
  }

  base::Result<Datagram> Receive(std::vector<uint8_t>& buf) override {
    if (buf.size() < kInitialBuffer) buf.resize(kInitialBuffer);
    if (auto ready = waitReadable(); !ready) return base::Fail(ready.error());
    // Peek at the true length first (no bytes copied): a datagram cut to fit
    // the buffer would be lost.
    auto peeked = receive(std::span<uint8_t>(), MSG_PEEK | MSG_TRUNC);
    if (!peeked) return peeked;
    if (peeked->Size > buf.size()) buf.resize(peeked->Size);
    return receive(buf, 0);
  }

  void Close() override {
    closed_.store(true);
    uint64_t one = 1;
    // Wakes the poll in Receive; the descriptor itself is closed with the object.
    [[maybe_unused]] ssize_t n = ::write(wake_.Get(), &one, sizeof one);
  }

 private:
  base::Error timedOut(std::string_view op) const {
    return base::Error::Wrapping(
        fmt::format("{}: sin respuesta del núcleo en {}", op, base::FormatDuration(timeout_)),
        base::Error::FromErrno(EAGAIN));
  }

  // Waits for data or Close. The socket's own time-out still bounds recvmsg.
  base::Status waitReadable() {
    pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    for (;;) {
      if (closed_.load()) return base::Fail("socket netlink cerrado");
      int timeoutMs =
          timeout_.count() > 0
              ? static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count())
              : -1;
      int n = ::poll(fds, 2, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(sysError("poll"));
      if (n == 0) return base::Fail(timedOut("recvmsg"));
      if (fds[1].revents != 0 || closed_.load()) return base::Fail("socket netlink cerrado");
      return {};
    }
  }

  base::Result<Datagram> receive(std::span<uint8_t> buf, int flags) {
    sockaddr_nl from{};
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    for (;;) {
      ssize_t n = ::recvmsg(fd_.Get(), &msg, flags);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return base::Fail(timedOut("recvmsg"));
      if (n < 0) return base::Fail(sysError("recvmsg"));
      if (msg.msg_namelen != sizeof from || from.nl_family != AF_NETLINK) {
        return base::Fail("recvmsg: remitente sin dirección netlink");
      }
      return Datagram{static_cast<size_t>(n), from.nl_pid};
    }
  }

  UniqueFd fd_;
  UniqueFd wake_;
  uint32_t port_;
  base::Duration timeout_;
  std::atomic<bool> closed_{false};
};

base::Status setTimeout(int fd, int option, base::Duration timeout) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) < 0) {
    return base::Fail(sysError("setsockopt"));
  }
  return {};
}

}  // namespace

base::Result<std::unique_ptr<Transport>> OpenRouteSocket(const SocketOptions& options) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.Get() < 0) return base::Fail(sysError("socket"));
  if (options.Timeout.count() > 0) {
    if (auto s = setTimeout(fd.Get(), SO_SNDTIMEO, options.Timeout); !s)
      return base::Fail(s.error());
    if (auto s = setTimeout(fd.Get(), SO_RCVTIMEO, options.Timeout); !s)
      return base::Fail(s.error());
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = options.Groups;
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
    return base::Fail(sysError("bind"));
  }
  socklen_t len = sizeof local;
  if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &len) < 0) {
    return base::Fail(sysError("getsockname"));
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.Get() < 0) return base::Fail(sysError("eventfd"));
  return std::unique_ptr<Transport>(
      std::make_unique<RouteSocket>(std::move(fd), std::move(wake), local.nl_pid, options.Timeout));
}

}  // namespace velandra::collector
