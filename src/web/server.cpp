#include "web/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/quote.h"
#include "web/connection.h"
#include "web/handler.h"

namespace velandra::web {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr auto kShutdownLimit = std::chrono::seconds(5);

// sockaddr storage for the families a listener can have.
union SocketAddress {
  sockaddr any;
  sockaddr_in v4;
  sockaddr_in6 v6;
};

base::Error listenError(std::string_view address, const base::Error& cause) {
  return base::wrap(fmt::format("listen tcp {}", address), cause);
}

base::Error sysError(std::string_view call, int code) {
  return base::wrap(call, base::Error::from_errno(code));
}

// ":PORT" binds every address; "A.B.C.D:PORT" and "[v6]:PORT" one of them.
base::Result<std::pair<std::optional<SocketAddress>, uint16_t>> parseAddress(
    std::string_view address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return base::fail("falta el puerto en la dirección");
  }
  const std::string_view port_text = address.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return base::fail(fmt::format("puerto no válido {}", base::quote(port_text)));
  }
  std::string host(address.substr(0, colon));
  if (host.empty()) return std::pair{std::optional<SocketAddress>(), static_cast<uint16_t>(port)};

  SocketAddress sa{};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    sa.v6.sin6_family = AF_INET6;
    sa.v6.sin6_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET6, host.c_str(), &sa.v6.sin6_addr) == 1) {
      return std::pair{std::optional(sa), static_cast<uint16_t>(port)};
    }
  } else {
    sa.v4.sin_family = AF_INET;
    sa.v4.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &sa.v4.sin_addr) == 1) {
      return std::pair{std::optional(sa), static_cast<uint16_t>(port)};
    }
  }
  return base::fail(fmt::format("dirección IP no válida {}", base::quote(host)));
}

base::Result<int> bindAndListen(const SocketAddress& sa) {
  const int family = sa.any.sa_family;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail(sysError("socket", errno));
  const int on = 1, off = 0;
  // A restart must not wait for the old connections' TIME_WAIT to pass.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  const socklen_t len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd, &sa.any, len) != 0) {
    const int code = errno;
    ::close(fd);
    return base::fail(sysError("bind", code));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int code = errno;
    ::close(fd);
    return base::fail(sysError("listen", code));
  }
  return fd;
}

// Accept errors that pass: out of descriptors or memory, a peer that gave up.
bool isTemporary(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM:
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

// How serving ends: cancellation or a failure, whichever comes first. Shared
// with the context's callback, which may run after serveListener has returned.
struct Ending {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<base::Error> failure;

  void cancel() {
    std::lock_guard lock(mu);
    cancelled = true;
    cv.notify_all();
  }
  void failWith(base::Error err) {
    std::lock_guard lock(mu);
    if (!failure) failure = std::move(err);
    cv.notify_all();
  }
};

// The accept loop; retries after temporary errors with a growing pause.
class Acceptor {
 public:
  Acceptor(net::io_context& io, const RequestHandler& handler, const Limits& limits,
           ConnectionSet& set, Ending& ending, std::string address)
      : io_(io),
        acceptor_(net::make_strand(io)),
        backoff_(acceptor_.get_executor()),
        handler_(handler),
        limits_(limits),
        set_(set),
        ending_(ending),
        address_(std::move(address)) {}

  // Takes over the listening socket `fd`, closing it on failure.
  base::Status assign(int fd) {
    SocketAddress sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, &sa.any, &len) != 0) {
      const int code = errno;
      ::close(fd);
      return base::fail(listenError(address_, sysError("getsockname", code)));
    }
    const tcp protocol = sa.any.sa_family == AF_INET6 ? tcp::v6() : tcp::v4();
    boost::system::error_code ec;
    acceptor_.assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      return base::fail(listenError(address_, base::Error(ec.message())));
    }
    return {};
  }

  void start() {
    net::post(acceptor_.get_executor(), [this] { accept(); });
  }
  void stop() {
    net::post(acceptor_.get_executor(), [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      backoff_.cancel();
    });
  }

 private:
  void accept() {
    acceptor_.async_accept(net::make_strand(io_),
                           [this](boost::system::error_code ec, tcp::socket socket) {
                             onAccept(ec, std::move(socket));
                           });
  }

  void onAccept(boost::system::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec && isTemporary(ec)) {
      pause_ =
          std::clamp(pause_ * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      backoff_.expires_after(pause_);
      backoff_.async_wait([this](boost::system::error_code wait_ec) {
        if (!wait_ec && acceptor_.is_open()) accept();
      });
      return;
    }
    if (ec) {
      const base::Error cause = ec.category() == boost::system::system_category()
                                    ? base::Error::from_errno(ec.value())
                                    : base::Error(ec.message());
      ending_.failWith(base::wrap(fmt::format("accept tcp {}", address_), cause));
      return;
    }
    pause_ = std::chrono::milliseconds(0);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto conn = std::make_shared<Connection>(std::move(socket), handler_, limits_, set_);
    set_.add(conn);
    conn->start();
    accept();
  }

  net::io_context& io_;
  tcp::acceptor acceptor_;
  net::steady_timer backoff_;
  const RequestHandler& handler_;
  const Limits& limits_;
  ConnectionSet& set_;
  Ending& ending_;
  std::string address_;
  std::chrono::milliseconds pause_{0};
};

// The threads that run the handlers; stopping (or leaving scope) joins them.
class ThreadPool {
 public:
  ThreadPool(net::io_context& io, unsigned size, const base::LoggerPtr& log)
      : io_(io), work_(net::make_work_guard(io)) {
    for (unsigned i = 0; i < size; ++i) {
      threads_.emplace_back([&io, log] {
        while (true) {
          try {
            io.run();
            return;
          } catch (const std::exception& e) {
            // Only the connection whose handler threw is lost; serving goes on.
            log->warn("error atendiendo una petición HTTP", {{"err", base::Error(e.what())}});
          }
        }
      });
    }
  }
  ~ThreadPool() { stop(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void stop() {
    work_.reset();
    io_.stop();
    threads_.clear();
  }

 private:
  net::io_context& io_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::vector<std::jthread> threads_;
};

unsigned poolSize() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

base::Status serveOn(const Server& server, const base::ContextPtr& ctx, Listener listener,
                     const Limits& limits) {
  const base::LoggerPtr log = server.Log ? server.Log : base::Logger::discard();
  const std::string address = listener.Address();
  const RequestHandler handler = Handler(server);
  ConnectionSet connections;
  auto ending = std::make_shared<Ending>();

  // Declared after what the connections refer to, so that it goes first.
  net::io_context io(static_cast<int>(poolSize()));
  Acceptor acceptor(io, handler, limits, connections, *ending, address);
  if (auto st = acceptor.assign(listener.Release()); !st) return st;

  log->info("servidor HTTP escuchando", {{"dir", address}});
  acceptor.start();
  ThreadPool pool(io, poolSize(), log);

  const uint64_t callback = ctx->on_cancel([ending] { ending->cancel(); });
  bool cancelled;
  {
    std::unique_lock lock(ending->mu);
    ending->cv.wait(lock, [&] { return ending->cancelled || ending->failure.has_value(); });
    cancelled = ending->cancelled;
  }
  ctx->remove_on_cancel(callback);

  acceptor.stop();
  if (cancelled) {
    // Requests under way may finish; whatever is left after the limit is dropped.
    connections.shutdownAll();
    connections.waitEmpty(kShutdownLimit);
  }
  pool.stop();
  if (cancelled) return {};
  return base::fail(*ending->failure);
}

}  // namespace

base::Result<Listener> Listener::Listen(std::string_view address) {
  auto parsed = parseAddress(address);
  if (!parsed) return base::fail(listenError(address, parsed.error()));
  auto [sa, port] = *parsed;
  base::Result<int> fd;
  if (sa) {
    fd = bindAndListen(*sa);
  } else {
    // Every address: IPv6 and IPv4 on one socket, or IPv4 alone on a host without IPv6.
    SocketAddress any{};
    any.v6.sin6_family = AF_INET6;
    any.v6.sin6_addr = in6addr_any;
    any.v6.sin6_port = htons(port);
    fd = bindAndListen(any);
    if (!fd && fd.error().is_errno(EAFNOSUPPORT)) {
      any = {};
      any.v4.sin_family = AF_INET;
      any.v4.sin_addr.s_addr = htonl(INADDR_ANY);
      any.v4.sin_port = htons(port);
      fd = bindAndListen(any);
    }
  }
  if (!fd) return base::fail(listenError(address, fd.error()));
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
  if (fd_ < 0 || ::getsockname(fd_, &sa.any, &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (sa.any.sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &sa.v6.sin6_addr, text, sizeof text);
    return fmt::format("[{}]:{}", text, ntohs(sa.v6.sin6_port));
  }
  ::inet_ntop(AF_INET, &sa.v4.sin_addr, text, sizeof text);
  return fmt::format("{}:{}", text, ntohs(sa.v4.sin_port));
}

uint16_t Listener::Port() const {
  SocketAddress sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || ::getsockname(fd_, &sa.any, &len) != 0) return 0;
  return ntohs(sa.any.sa_family == AF_INET6 ? sa.v6.sin6_port : sa.v4.sin_port);
}

base::Status Server::Run(const base::ContextPtr& ctx, std::string_view listen) const {
  auto listener = Listener::Listen(listen);
  if (!listener) return base::fail(listener.error());
  return serveListener(ctx, std::move(*listener));
}

base::Status Server::serveListener(const base::ContextPtr& ctx, Listener listener) const {
  return serveListenerWithLimits(*this, ctx, std::move(listener), Limits{});
}

base::Status serveListenerWithLimits(const Server& server, const base::ContextPtr& ctx,
                                     Listener listener, const Limits& limits) {
  // Asio and Beast report some failures as exceptions; none leaves this module.
  try {
    return serveOn(server, ctx, std::move(listener), limits);
  } catch (const std::exception& e) {
    return base::fail(base::Error(fmt::format("servidor HTTP: {}", e.what())));
  }
}

}  // namespace velandra::web
