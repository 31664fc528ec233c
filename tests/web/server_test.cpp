// The server's life and its defences: the start record, listening failures,
// graceful shutdown, slow and idle clients, and malformed requests.
#include <dlfcn.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "support/log.h"

// Accepts that failed for want of a descriptor, counted by the executable's
// own accept, which takes the C library's place for the server's event loop.
namespace {
std::atomic<int> acceptsOutOfDescriptors{0};
}  // namespace

extern "C" int accept(int fd, sockaddr* addr, socklen_t* len) {
  using Accept = int (*)(int, sockaddr*, socklen_t*);
  auto next = reinterpret_cast<Accept>(::dlsym(RTLD_NEXT, "accept"));
  const int got = next(fd, addr, len);
  if (got < 0 && (errno == EMFILE || errno == ENFILE)) ++acceptsOutOfDescriptors;
  return got;
}

namespace velandra::web::testing {
namespace {

using namespace std::string_literals;

class Serving : public ServedDir {};

TEST_F(Serving, TheStartRecordNamesTheActualLocalAddress) {
  Start();
  ASSERT_TRUE(Get("/").has_value());  // serving has begun, so the record is written
  const auto records = sink_->Find("servidor HTTP escuchando");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Level, base::Level::Info);
  EXPECT_EQ(support::AttrText(records[0], "dir"), "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(support::AttrText(records[0], "dir"), address_);
}

// Runs `Run` and gives its result, or cancels it after a safety net.
base::Status runBriefly(const Site& site, std::string_view address) {
  auto ctx = base::Context::WithCancel(nullptr);
  std::promise<base::Status> done;
  auto result = done.get_future();
  std::jthread t([&] { done.set_value(Run(site, ctx, address)); });
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ctx->Cancel();
    ADD_FAILURE() << "Run did not return on a listening failure";
  }
  return result.get();
}

TEST(Listening, APortInUseIsReturnedAtOnce) {
  auto taken = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(taken.has_value());
  const std::string address = "127.0.0.1:" + std::to_string(taken->Port());
  const Site site{"/nonexistent", std::chrono::minutes(5), nullptr};
  const base::Status st = runBriefly(site, address);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "listen tcp " + address + ": bind: address already in use");
  EXPECT_TRUE(st.error().IsErrno(EADDRINUSE));
}

TEST(Listening, AddressesThatCannotBeListenedOnAreRefused) {
  for (std::string_view address : {"127.0.0.1", "localhost:80", "127.0.0.1:99999", "1.2.3:80",
                                   ":http", "127.0.0.1:", "[::1:80", ":-1", ":+80"}) {
    SCOPED_TRACE(address);
    auto l = Listener::Listen(address);
    ASSERT_FALSE(l.has_value());
    EXPECT_TRUE(l.error().Message().starts_with("listen tcp " + std::string(address) + ": "))
        << l.error().Message();
  }
}

TEST(Listening, AnIpv6LiteralIsListenedOnInBrackets) {
  auto l = Listener::Listen("[::1]:0");
  if (!l && (l.error().IsErrno(EAFNOSUPPORT) || l.error().IsErrno(EADDRNOTAVAIL))) {
    GTEST_SKIP() << "no IPv6 loopback: " << l.error().Message();
  }
  ASSERT_TRUE(l.has_value()) << l.error().Message();
  EXPECT_EQ(l->Address(), "[::1]:" + std::to_string(l->Port()));
}

TEST(Listening, AnEmptyHostListensOnEveryAddress) {
  auto l = Listener::Listen(":0");
  ASSERT_TRUE(l.has_value()) << l.error().Message();
  const std::string address = l->Address();
  EXPECT_TRUE(address == "[::]:" + std::to_string(l->Port()) ||
              address == "0.0.0.0:" + std::to_string(l->Port()))
      << address;
  Client c(l->Port());
  EXPECT_TRUE(c.Connected());
}

TEST_F(Serving, KeepAliveAndPipelinedRequestsAreAnsweredInOrder) {
  const std::string dia = Image("eth0-dia.png", 2000, 1);
  const std::string mes = Image("eth0-mes.png", 1000, 2);
  Start();
  Client c(port_);
  ASSERT_TRUE(c.Send(RequestText("GET", "/eth0-dia.png", "", false) +
                     RequestText("HEAD", "/eth0-mes.png", "", false) +
                     RequestText("GET", "/eth0-mes.png", "", false)));
  auto first = c.Read();
  auto second = c.Read(/*head=*/true);
  auto third = c.Read();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->Body, dia);
  EXPECT_EQ(second->Header("Content-Length"), "1000");
  EXPECT_EQ(third->Body, mes);
  EXPECT_FALSE(third->Has("Connection"));
}

TEST_F(Serving, AnHttp10RequestIsAnsweredInKindAndClosed) {
  Image("eth0-dia.png");
  Start();
  Client c(port_);
  auto r = c.Request("GET /eth0-dia.png HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 200u);
  EXPECT_EQ(r->Version, 10u);
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(Serving, ConnectionCloseIsHonoured) {
  Start();
  Client c(port_);
  auto r = c.Request(RequestText("GET", "/", "", /*close=*/true));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Header("Connection"), "close");
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(Serving, CancellationClosesIdleConnectionsAndStopsAccepting) {
  Start();
  Client idle(port_);
  ASSERT_TRUE(idle.Request(RequestText("GET", "/", "", false)).has_value());
  Client silent(port_);
  ASSERT_TRUE(silent.Connected());
  ASSERT_TRUE(Get("/").has_value());

  EXPECT_TRUE(Stop());
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(silent.ClosedByServer());
  Client late(port_);
  EXPECT_FALSE(late.Connected() && late.Request(RequestText("GET", "/")).has_value());
}

TEST_F(Serving, CancellationReturnsEvenWhileAClientKeepsARequestOpen) {
  Start();
  Client stuck(port_);
  ASSERT_TRUE(stuck.Send("GET / HTTP/1.1\r\nHost: x\r\n"));  // the header never ends
  ASSERT_TRUE(Get("/").has_value());
  // Bounded by the 5 s shutdown limit; the safety net only keeps a broken build from hanging.
  auto stopped = std::async(std::launch::async, [&] { return Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(stuck.ClosedByServer());
}

TEST_F(Serving, AnAnswerUnderWayAtCancellationIsFinished) {
  const std::string content = Image("big-dia.png", 8 << 20, 5);
  Start();
  Client c(port_);
  ASSERT_TRUE(c.Send(RequestText("GET", "/big-dia.png", "", /*close=*/false)));
  // Wait for the answer to begin, so that the server is writing it when cancelled.
  pollfd p{c.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  auto stopped = std::async(std::launch::async, [&] { return Stop(); });
  auto r = c.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Body.size(), content.size());
  EXPECT_TRUE(r->Body == content);
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_TRUE(stopped.get());
}

TEST_F(Serving, AContextCancelledBeforeServingEndsAtOnceWithSuccess) {
  auto listener = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener.has_value());
  auto ctx = base::Context::WithCancel(nullptr);
  ctx->Cancel();
  const Site site{dir_, std::chrono::minutes(5), nullptr};
  EXPECT_TRUE(ServeListener(site, ctx, std::move(*listener)).has_value());
}

// Lifts the descriptor limit to what 1,000 connections on both ends need.
bool raiseFileLimit(rlim_t want) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= want) return true;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) {
    lim.rlim_max = want;  // root may raise the hard limit too
  }
  lim.rlim_cur = want;
  return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

TEST_F(Serving, IdleAndSlowClientsDoNotDelayAFreshRequest) {
  if (!raiseFileLimit(4096)) GTEST_SKIP() << "cannot raise RLIMIT_NOFILE";
  Image("eth0-dia.png");
  Start();

  constexpr int kIdle = 1000;
  std::vector<Client> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(port_);
    ASSERT_TRUE(idle.back().Connected()) << i;
    // Half are keep-alive connections after an answer, half never said a word.
    if (i % 2 == 0) {
      auto r = idle.back().Request(RequestText("GET", "/eth0-dia.png", "", false));
      ASSERT_TRUE(r.has_value()) << i;
    }
  }

  // A header sent one byte per second: its 10 s limit runs out long before it ends.
  const std::string header = RequestText("GET", "/eth0-dia.png", "X-Padding: abcdefghij\r\n");
  Client dribbler(port_);
  ASSERT_TRUE(dribbler.Connected());
  std::atomic<size_t> dribbled = 0;
  std::jthread dribble([&](std::stop_token stop) {
    for (char byte : header) {
      if (stop.stop_requested() || !dribbler.Send(std::string_view(&byte, 1))) return;
      ++dribbled;
      for (int i = 0; i < 10 && !stop.stop_requested(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  while (dribbled < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  auto fresh = Get("/eth0-dia.png");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->Status, 200u);
  auto page = Get("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->Status, 200u);

  // The dribbler is cut off by its header limit, without an answer.
  EXPECT_TRUE(dribbler.ClosedByServer());
  EXPECT_LT(dribbled.load(), header.size());
  dribble.request_stop();
}

// Connects from a child process (a descriptor table of its own) and leaves
// the connection pending in the backlog for a moment.
pid_t connectFromChild(uint16_t port, const std::vector<int>& inherited) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (int fd : inherited) ::close(fd);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::sleep(1);
  ::_exit(0);
}

TEST_F(Serving, RunningOutOfDescriptorsDoesNotEndServing) {
  Start();
  ASSERT_TRUE(Get("/").has_value());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Fill the descriptor table, so that the server's next accept fails. Keep
  // this window free of other work: the sanitizers' own checks need spare
  // descriptors, and fail falsely without them.
  std::vector<int> filler;
  for (int fd; filler.size() < 8192 && (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  const int failedBefore = acceptsOutOfDescriptors.load();
  const pid_t child = connectFromChild(port_, filler);
  ASSERT_GT(child, 0);
  // Until the server has tried to accept the pending connection and failed;
  // the bound is only a guard against a server that never tries.
  for (int i = 0; i < 1000 && acceptsOutOfDescriptors.load() == failedBefore; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool tried = acceptsOutOfDescriptors.load() > failedBefore;
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(tried) << "the server never tried to accept while out of descriptors";

  auto r = Get("/");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 200u);
  EXPECT_TRUE(Stop());
}

struct Malformed {
  std::string Name;
  std::string Bytes;
  unsigned Status;  // 0: an error status or a closed connection, either will do
};

std::vector<Malformed> malformedRequests() {
  const std::string big(17000, 'a');
  return {
      {"not http", "garbage\r\n\r\n", 400},
      {"no target", "GET\r\n\r\n", 400},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/9.9\r\nHost: a\r\n\r\n", 400},
      {"later minor version", "GET / HTTP/1.2\r\nHost: a\r\n\r\n", 400},
      {"other major version", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 400},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"truncated escape", "GET /eth0-dia.png% HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"control byte", "GET /a\x01b HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"asterisk", "GET * HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"relative target", "GET eth0-dia.png HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"authority target", "GET 127.0.0.1:80 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"other scheme", "GET ftp://a/eth0-dia.png HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"header too large", "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"body too large", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999\r\n\r\n", 413},
      {"negative length", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
      {"two lengths", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       400},
      {"bad chunk", "GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"field without colon", "GET / HTTP/1.1\r\nHost: a\r\nBad Header\r\n\r\n", 400},
      {"nul in field", "GET / HTTP/1.1\r\nHost: a\r\nX: a\0b\r\n\r\n"s, 400},
      {"empty lines only", "\r\n\r\n\r\n", 0},
      {"cut short", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc", 0},
  };
}

TEST_F(Serving, MalformedRequestsGetAnErrorOrAClosedConnection) {
  Start();
  for (const Malformed& m : malformedRequests()) {
    SCOPED_TRACE(m.Name);
    Client c(port_);
    ASSERT_TRUE(c.Send(m.Bytes));
    ::shutdown(c.Fd(), SHUT_WR);
    auto r = c.Read();
    if (m.Status != 0) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->Status, m.Status);
      EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r->Header("Connection"), "close");
    } else if (r) {
      EXPECT_GE(r->Status, 400u);
    }
    EXPECT_TRUE(c.ClosedByServer());
  }
  auto after = Get("/");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->Status, 200u);
}

TEST_F(Serving, ATransferCodingThatDoesNotEndInChunkedIsRefusedAndEndsTheConnection) {
  Image("eth0-dia.png");
  Start();
  struct Case {
    std::string Fields;
    bool Framed;  // the body's end can be found
  };
  const Case cases[] = {
      {"Transfer-Encoding: xchunked\r\n", false},
      {"Transfer-Encoding: chunked, identity\r\n", false},
      {"Transfer-Encoding: gzip\r\n", false},
      {"Transfer-Encoding: \r\n", false},
      {"Transfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding: CHUNKED\r\n", true},
      {"Transfer-Encoding: gzip, chunked\r\n", true},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", true},
  };
  // The body, when it is framed, is one empty chunk; the next request follows
  // on the same connection, and must never be read out of an unframed body.
  const std::string next = RequestText("GET", "/eth0-dia.png", "", /*close=*/false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Fields);
    Client client(port_);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: a\r\n" + c.Fields + "\r\n0\r\n\r\n" + next));
    auto first = client.Read();
    ASSERT_TRUE(first.has_value());
    if (c.Framed) {
      EXPECT_EQ(first->Status, 200u);
      auto second = client.Read();
      ASSERT_TRUE(second.has_value());
      EXPECT_EQ(second->Header("Content-Type"), "image/png");
    } else {
      EXPECT_EQ(first->Status, 400u);
      EXPECT_EQ(first->Header("Connection"), "close");
      EXPECT_FALSE(client.Read().has_value());
      EXPECT_TRUE(client.ClosedByServer());
    }
  }
}

// Everything the server sends for `request`, up to its end of the connection.
std::string rawAnswer(uint16_t port, const std::string& request) {
  Client c(port);
  EXPECT_TRUE(c.Send(request));
  std::string bytes;
  char buf[4096];
  pollfd p{c.Fd(), POLLIN, 0};
  while (::poll(&p, 1, 30000) == 1) {
    const ssize_t n = ::recv(c.Fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

TEST_F(Serving, AnswersOnTheWireHaveAStandardStatusLineAndOneEmptyLineAfterTheFields) {
  Image("eth0-dia.png");
  Start();
  const std::string lastModified = Get("/eth0-dia.png")->Header("Last-Modified");
  struct Case {
    std::string Request;
    std::string StatusLine;
    bool Content;
  };
  const Case cases[] = {
      {RequestText("GET", "/"), "HTTP/1.1 200 OK", true},
      {RequestText("HEAD", "/"), "HTTP/1.1 200 OK", false},
      {RequestText("GET", "/eth0-dia.png", "If-Modified-Since: " + lastModified + "\r\n"),
       "HTTP/1.1 304 Not Modified", false},
      {RequestText("GET", "/a/../eth0-dia.png"), "HTTP/1.1 307 Temporary Redirect", true},
      {RequestText("GET", "/nada.png"), "HTTP/1.1 404 Not Found", true},
      {RequestText("POST", "/"), "HTTP/1.1 405 Method Not Allowed", true},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", true},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Request);
    const std::string bytes = rawAnswer(port_, c.Request);
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), c.StatusLine);
    const size_t end = bytes.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string fields = bytes.substr(0, end + 2);
    const std::string content = bytes.substr(end + 4);
    EXPECT_EQ(content.empty(), !c.Content);
    if (c.Content) {
      EXPECT_NE(fields.find("\r\nContent-Length: " + std::to_string(content.size()) + "\r\n"),
                std::string::npos)
          << fields;
    }
  }
}

TEST_F(Serving, AHeaderJustUnderTheLimitIsServed) {
  Start();
  auto r = Get("/", "X-Big: " + std::string(15000, 'a') + "\r\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 200u);
}

TEST_F(Serving, RandomBytesNeverStopTheServer) {
  Start();
  std::mt19937 rng(20250301);
  const std::string alphabet = "GETHAD /%.\\\r\n:0123456789abcxyz\x00\x7f\xff-=,"s;
  for (int i = 0; i < 200; ++i) {
    std::string bytes = i % 2 == 0 ? "GET /" : "";
    const int n = static_cast<int>(rng() % 300);
    for (int k = 0; k < n; ++k) bytes += alphabet[rng() % alphabet.size()];
    bytes += "\r\n\r\n";
    Client c(port_);
    ASSERT_TRUE(c.Connected());
    c.Send(bytes);
    ::shutdown(c.Fd(), SHUT_WR);
    if (auto r = c.Read()) {
      EXPECT_NE(r->Status, 500u);
    }
  }
  auto after = Get("/");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->Status, 200u);
}

}  // namespace
}  // namespace velandra::web::testing
