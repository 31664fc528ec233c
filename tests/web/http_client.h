// A small blocking HTTP client over loopback for the tests: raw bytes out, a
// parsed response in, with a generous time-out as a safety net only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velandra::web::testing {

namespace http = boost::beast::http;

struct Reply {
  unsigned Status = 0;
  http::fields Headers;
  std::string Body;
  unsigned Version = 11;

  std::string Header(std::string_view name) const {
    auto it = Headers.find(name);
    return it == Headers.end() ? std::string("<none>") : std::string(it->value());
  }
  bool Has(std::string_view name) const { return Headers.find(name) != Headers.end(); }
};

class Client {
 public:
  static constexpr auto kSafety = std::chrono::seconds(30);

  // Connects to 127.0.0.1; `from` is the client's own address, any of 127/8.
  explicit Client(uint16_t port, const char* from = nullptr) : Client("127.0.0.1", port, from) {}

  // Connects to the IPv4 or IPv6 address `to`, from `from` when given. An
  // IPv6 `from` need not be assigned, only routed to this host (a local route).
  Client(const char* to, uint16_t port, const char* from) {
    const int family =
        std::string_view(to).find(':') == std::string_view::npos ? AF_INET : AF_INET6;
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (from != nullptr) {
      const int on = 1;
      if (family == AF_INET6) ::setsockopt(fd_, SOL_IPV6, IPV6_FREEBIND, &on, sizeof on);
      const auto own = Address(from, 0);
      if (!own || ::bind(fd_, reinterpret_cast<const sockaddr*>(&*own), sizeof *own) != 0) return;
    }
    const auto sa = Address(to, port);
    connected_ = sa && ::connect(fd_, reinterpret_cast<const sockaddr*>(&*sa), sizeof *sa) == 0;
  }

  // The socket address of an IPv4 or IPv6 address text and a port.
  static std::optional<sockaddr_in6> Address(const char* text, uint16_t port) {
    sockaddr_in6 sa{};
    if (std::string_view(text).find(':') == std::string_view::npos) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      if (::inet_pton(AF_INET, text, &v4->sin_addr) != 1) return std::nullopt;
      return sa;
    }
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, text, &sa.sin6_addr) != 1) return std::nullopt;
    return sa;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        connected_(other.connected_),
        pending_(std::move(other.pending_)) {}

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // The next response, or nothing when the connection ends (or the safety net
  // runs out) first. `head` says the response carries no content.
  std::optional<Reply> Read(bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 26);
    parser.skip(head);
    const auto deadline = std::chrono::steady_clock::now() + kSafety;
    while (true) {
      if (!pending_.empty()) {
        boost::beast::error_code ec;
        const size_t used = parser.put(boost::asio::buffer(pending_), ec);
        pending_.erase(0, used);
        if (ec && ec != http::error::need_more) return std::nullopt;
        if (parser.is_done()) break;
        if (!ec && used > 0) continue;
      }
      std::string chunk;
      if (!receive(chunk, deadline)) {
        if (chunk.empty() && parser.got_some() && parser.need_eof()) {
          boost::beast::error_code ec;
          parser.put_eof(ec);
          if (!ec && parser.is_done()) break;
        }
        return std::nullopt;
      }
      pending_ += chunk;
    }
    auto msg = parser.release();
    Reply reply;
    reply.Status = msg.result_int();
    reply.Version = msg.version();
    for (const auto& field : msg.base()) reply.Headers.insert(field.name_string(), field.value());
    reply.Body = std::move(msg.body());
    return reply;
  }

  // True when the server closed the connection (end of stream or reset) before
  // the safety net ran out; bytes that arrive meanwhile are dropped.
  bool ClosedByServer() {
    const auto deadline = std::chrono::steady_clock::now() + kSafety;
    std::string chunk;
    while (receive(chunk, deadline)) chunk.clear();
    return eof_;
  }

  std::optional<Reply> Request(std::string_view bytes, bool head = false) {
    if (!Send(bytes)) return std::nullopt;
    return Read(head);
  }

 private:
  bool receive(std::string& out, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string pending_;
};

// A GET or other simple request with Host and any extra header lines.
inline std::string RequestText(std::string_view method, std::string_view target,
                               std::string_view extra = "", bool close = true) {
  std::string text;
  text += method;
  text += ' ';
  text += target;
  text += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += extra;
  if (close) text += "Connection: close\r\n";
  text += "\r\n";
  return text;
}

}  // namespace velandra::web::testing
