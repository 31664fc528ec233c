#include "web/server.h"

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
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/memory.h"
#include "web/connection.h"
#include "web/connection_caps.h"
#include "web/connection_set.h"
#include "web/handler.h"

namespace velandra::web {

namespace net = boost::asio;
using Tcp = net::ip::tcp;

namespace {

constexpr auto kShutdownLimit = std::chrono::seconds(5);

base::Error toError(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() ? base::Error::FromErrno(ec.value())
                                                           : base::Error(ec.message());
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
// with the context's callback, which may run after ServeListener has returned.
struct Ending {
  std::mutex Mu;
  std::condition_variable Cv;
  bool Cancelled = false;
  std::optional<base::Error> Failure;

  void Cancel() {
    std::lock_guard lock(Mu);
    Cancelled = true;
    Cv.notify_all();
  }
  void FailWith(base::Error err) {
    std::lock_guard lock(Mu);
    if (!Failure) Failure = std::move(err);
    Cv.notify_all();
  }
};

// The event loops, each run by a thread of its own. A connection stays on the
// loop it is given, so its handlers never run at the same time and need no
// strand; the threads do not contend for one queue as they would sharing a
// single loop.
class Loops {
 public:
  explicit Loops(unsigned size) {
    for (unsigned i = 0; i < size; ++i) {
      loops_.push_back(std::make_unique<net::io_context>(1));
      // Asio makes a loop's reactor, and its descriptors, with the loop's first
      // socket; made now, a connection that comes when the process has no
      // descriptor to spare cannot make accepting fail.
      Tcp::socket probe(*loops_.back());
    }
  }
  // The first loop holds the pending accept, whose socket belongs to another
  // loop: it goes first, while that loop still stands.
  ~Loops() {
    for (auto& loop : loops_) loop.reset();
  }
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  size_t Size() const { return loops_.size(); }
  net::io_context& At(size_t i) { return *loops_[i]; }
  // Round robin; called from the accept loop alone.
  net::io_context& Next() { return *loops_[next_++ % loops_.size()]; }

 private:
  std::vector<std::unique_ptr<net::io_context>> loops_;
  size_t next_ = 0;
};

// The accept loop; retries after temporary errors with a growing pause.
class Acceptor {
 public:
  Acceptor(Loops& loops, const RequestHandler& handler, const Limits& limits, ConnectionSet& set,
           base::Clock& clock, Ending& ending, std::string address)
      : loops_(loops),
        acceptor_(net::make_strand(loops.At(0))),
        backoff_(acceptor_.get_executor()),
        roomWait_(acceptor_.get_executor()),
        easeCheck_(acceptor_.get_executor()),
        handler_(handler),
        limits_(limits),
        set_(set),
        clock_(clock),
        ending_(ending),
        address_(std::move(address)) {}

  // Takes over the listening socket `fd`, closing it on failure.
  base::Status Assign(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    boost::system::error_code ec;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      ec.assign(errno, boost::system::system_category());
    } else {
      acceptor_.assign(sa.ss_family == AF_INET6 ? Tcp::v6() : Tcp::v4(), fd, ec);
    }
    if (ec) {
      ::close(fd);
      return base::Fail(base::Wrap(fmt::format("listen tcp {}", address_), toError(ec)));
    }
    return {};
  }

  void Start() {
    net::post(acceptor_.get_executor(), [this] {
      accept();
      checkEasedLater();
    });
  }
  void Stop() {
    net::post(acceptor_.get_executor(), [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      backoff_.cancel();
      roomWait_.cancel();
      easeCheck_.cancel();
    });
  }

 private:
  // A time at a cap may end in quiet, with no connection going to notice it.
  void checkEasedLater() {
    easeCheck_.expires_after(std::chrono::milliseconds(500));
    easeCheck_.async_wait([this](boost::system::error_code ec) {
      if (ec || !acceptor_.is_open()) return;
      set_.CheckEased();
      checkEasedLater();
    });
  }

  void accept() {
    // Connections asked to make room hold their descriptors until they have
    // gone; the next newcomer waits in the backlog meanwhile rather than be
    // refused for a place that is already its own.
    if (set_.MakingRoom()) {
      roomWait_.expires_after(std::chrono::milliseconds(1));
      roomWait_.async_wait([this](boost::system::error_code ec) {
        if (!ec && acceptor_.is_open()) accept();
      });
      return;
    }
    acceptor_.async_accept(
        loops_.Next().get_executor(),
        [this](boost::system::error_code ec, Socket socket) { onAccept(ec, std::move(socket)); });
  }

  void onAccept(boost::system::error_code ec, Socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec && isTemporary(ec)) {
      pause_ =
          std::clamp(pause_ * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      backoff_.expires_after(pause_);
      backoff_.async_wait([this](boost::system::error_code waitEc) {
        if (!waitEc && acceptor_.is_open()) accept();
      });
      return;
    }
    if (ec) {
      ending_.FailWith(base::Wrap(fmt::format("accept tcp {}", address_), toError(ec)));
      return;
    }
    pause_ = std::chrono::milliseconds(0);
    boost::system::error_code ecPeer;
    const Tcp::endpoint peer = socket.remote_endpoint(ecPeer);
    if (ecPeer) return accept();  // gone already; the socket closes with it
    boost::system::error_code ignored;
    socket.set_option(Tcp::no_delay(true), ignored);
    try {
      auto conn = std::make_shared<Connection>(std::move(socket), handler_, limits_, set_, clock_);
      // A refused connection is closed at once, as `conn` goes, rather than
      // left to wait for a place.
      if (set_.Admit(conn, ClientOf(peer))) conn->Start();
    } catch (const std::exception&) {
      // Only this connection is lost, its socket closed; the next must still
      // be accepted, which an exception leaving this handler would prevent.
    }
    accept();
  }

  Loops& loops_;
  Tcp::acceptor acceptor_;
  net::steady_timer backoff_;
  net::steady_timer roomWait_;
  net::steady_timer easeCheck_;
  const RequestHandler& handler_;
  const Limits& limits_;
  ConnectionSet& set_;
  base::Clock& clock_;
  Ending& ending_;
  std::string address_;
  std::chrono::milliseconds pause_{0};
};

// The threads that run the loops, one each; stopping (or leaving scope) joins them.
class ThreadPool {
 public:
  ThreadPool(Loops& loops, const base::LoggerPtr& log) : loops_(loops) {
    for (size_t i = 0; i < loops.Size(); ++i) {
      net::io_context& io = loops.At(i);
      work_.push_back(net::make_work_guard(io));
      threads_.emplace_back([&io, log] {
        while (true) {
          try {
            io.run();
            return;
          } catch (const std::exception& e) {
            // Only the connection whose handler threw is lost; serving goes on.
            log->Warn("error atendiendo una petición HTTP", {{"err", base::Error(e.what())}});
          }
        }
      });
    }
  }
  ~ThreadPool() { Stop(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void Stop() {
    work_.clear();
    for (size_t i = 0; i < loops_.Size(); ++i) loops_.At(i).stop();
    threads_.clear();
  }

 private:
  Loops& loops_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::vector<std::jthread> threads_;
};

// A thread per CPU the process may run on (its affinity mask, so a service
// held to two CPUs runs two), so that a busy server can use all it is given
// and no more threads than CPUs take turns on them. The cap keeps a very
// large host from spending more on contention than the threads bring.
unsigned poolSize() { return static_cast<unsigned>(std::clamp(base::UsableCPUs(), 1, 16)); }

base::Status serveOn(const Site& given, const base::ContextPtr& ctx, Listener listener,
                     const Limits& limits) {
  std::unique_ptr<base::Clock> hostClock;
  if (given.Clock == nullptr) hostClock = base::NewRealClock();
  Site site = given;
  if (!site.Log) site.Log = base::Logger::Discard();
  if (!site.Clock) site.Clock = hostClock.get();
  const base::LoggerPtr& log = site.Log;
  const std::string address = listener.Address();
  const RequestHandler handler = Handler(site);
  const unsigned loopCount = poolSize();
  ConnectionSet connections(limits.Caps.value_or(CapsForDescriptors(DescriptorLimit(), loopCount)),
                            log, *site.Clock);
  site.Connections = [&connections] { return connections.Figures(); };
  auto ending = std::make_shared<Ending>();

  // Declared after what the connections refer to, so that it goes first.
  Loops loops(loopCount);
  Acceptor acceptor(loops, handler, limits, connections, *site.Clock, *ending, address);
  if (auto st = acceptor.Assign(listener.Release()); !st) return st;

  log->Info("servidor HTTP escuchando", {{"dir", address}});
  acceptor.Start();
  ThreadPool pool(loops, log);

  const uint64_t callback = ctx->OnCancel([ending] { ending->Cancel(); });
  bool cancelled;
  {
    std::unique_lock lock(ending->Mu);
    ending->Cv.wait(lock, [&] { return ending->Cancelled || ending->Failure.has_value(); });
    cancelled = ending->Cancelled;
  }
  ctx->RemoveOnCancel(callback);

  acceptor.Stop();
  if (cancelled) {
    // Requests under way may finish; whatever is left after the limit is dropped.
    connections.ShutdownAll();
    connections.WaitEmpty(kShutdownLimit);
  }
  pool.Stop();
  if (cancelled) return {};
  return base::Fail(*ending->Failure);
}

}  // namespace

base::Status Run(const Site& site, const base::ContextPtr& ctx, std::string_view listen) {
  auto listener = Listener::Listen(listen);
  if (!listener) return base::Fail(listener.error());
  return ServeListener(site, ctx, std::move(*listener));
}

base::Status ServeListener(const Site& site, const base::ContextPtr& ctx, Listener listener,
                           const Limits& limits) {
  // Asio and Beast report some failures as exceptions; none leaves this module.
  try {
    return serveOn(site, ctx, std::move(listener), limits);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(fmt::format("servidor HTTP: {}", e.what())));
  }
}

}  // namespace velandra::web
