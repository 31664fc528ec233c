#include "web/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/quote.h"

namespace velandra::web {
namespace {

// sockaddr storage for the families a listener can have.
union SocketAddress {
  sockaddr Any;
  sockaddr_in V4;
  sockaddr_in6 V6;
};

base::Error listenError(std::string_view address, const base::Error& cause) {
  return base::Wrap(fmt::format("listen tcp {}", address), cause);
}

base::Error sysError(std::string_view call, int code) {
  return base::Wrap(call, base::Error::FromErrno(code));
}

// ":PORT" binds every address; "A.B.C.D:PORT" and "[v6]:PORT" one of them.
base::Result<std::pair<std::optional<SocketAddress>, uint16_t>> parseAddress(
    std::string_view address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return base::Fail("falta el puerto en la dirección");
  }
  const std::string_view portText = address.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      port > 65535) {
    return base::Fail(fmt::format("puerto no válido {}", base::Quote(portText)));
  }
  std::string host(address.substr(0, colon));
  if (host.empty()) return std::pair{std::optional<SocketAddress>(), static_cast<uint16_t>(port)};

  SocketAddress sa{};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    sa.V6.sin6_family = AF_INET6;
    sa.V6.sin6_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET6, host.c_str(), &sa.V6.sin6_addr) == 1) {
      return std::pair{std::optional(sa), static_cast<uint16_t>(port)};
    }
  } else {
    sa.V4.sin_family = AF_INET;
    sa.V4.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &sa.V4.sin_addr) == 1) {
      return std::pair{std::optional(sa), static_cast<uint16_t>(port)};
    }
  }
  return base::Fail(fmt::format("dirección IP no válida {}", base::Quote(host)));
}

base::Result<int> bindAndListen(const SocketAddress& sa) {
  const int family = sa.Any.sa_family;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(sysError("socket", errno));
  const int on = 1, off = 0;
  // A restart must not wait for the old connections' TIME_WAIT to pass.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  const socklen_t len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd, &sa.Any, len) != 0) {
    const int code = errno;
    ::close(fd);
    return base::Fail(sysError("bind", code));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int code = errno;
    ::close(fd);
    return base::Fail(sysError("listen", code));
  }
  return fd;
}

}  // namespace

base::Result<Listener> Listener::Listen(std::string_view address) {
  auto parsed = parseAddress(address);
  if (!parsed) return base::Fail(listenError(address, parsed.error()));
  auto [sa, port] = *parsed;
  base::Result<int> fd;
  if (sa) {
    fd = bindAndListen(*sa);
  } else {
    // Every address: IPv6 and IPv4 on one socket, or IPv4 alone on a host without IPv6.
    SocketAddress any{};
    any.V6.sin6_family = AF_INET6;
    any.V6.sin6_addr = in6addr_any;
    any.V6.sin6_port = htons(port);
    fd = bindAndListen(any);
    if (!fd && fd.error().IsErrno(EAFNOSUPPORT)) {
      any = {};
      any.V4.sin_family = AF_INET;
      any.V4.sin_addr.s_addr = htonl(INADDR_ANY);
      any.V4.sin_port = htons(port);
      fd = bindAndListen(any);
    }
  }
  if (!fd) return base::Fail(listenError(address, fd.error()));
  return Listener(*fd);
}

Listener::Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::Release() { return std::exchange(fd_, -1); }

std::string Listener::Address() const {
  SocketAddress sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || ::getsockname(fd_, &sa.Any, &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (sa.Any.sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &sa.V6.sin6_addr, text, sizeof text);
    return fmt::format("[{}]:{}", text, ntohs(sa.V6.sin6_port));
  }
  ::inet_ntop(AF_INET, &sa.V4.sin_addr, text, sizeof text);
  return fmt::format("{}:{}", text, ntohs(sa.V4.sin_port));
}

uint16_t Listener::Port() const {
  SocketAddress sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || ::getsockname(fd_, &sa.Any, &len) != 0) return 0;
  return ntohs(sa.Any.sa_family == AF_INET6 ? sa.V6.sin6_port : sa.V4.sin_port);
}

}  // namespace velandra::web
