// The server's life and its defences: the start record, listening failures,
// graceful shutdown, slow and idle clients, and malformed requests.
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "support/log.h"

namespace velandra::web::testing {
namespace {

using namespace std::string_literals;

class Serving : public ServedDir {};

TEST_F(Serving, TheStartRecordNamesTheActualLocalAddress) {
  start();
  ASSERT_TRUE(get("/").has_value());  // serving has begun, so the record is written
  const auto records = sink_->Find("servidor HTTP escuchando");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Level, base::Level::Info);
  EXPECT_EQ(support::AttrText(records[0], "dir"), "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(support::AttrText(records[0], "dir"), address_);
}

// Runs `server.Run` and gives its result, or cancels it after a safety net.
base::Status runBriefly(const Server& server, std::string_view address) {
  auto ctx = base::Context::WithCancel(nullptr);
  std::promise<base::Status> done;
  auto result = done.get_future();
  std::jthread t([&] { done.set_value(server.Run(ctx, address)); });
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
  Server server{"/nonexistent", std::chrono::minutes(5), nullptr};
  const base::Status st = runBriefly(server, address);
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
  EXPECT_TRUE(c.connected());
}

TEST_F(Serving, KeepAliveAndPipelinedRequestsAreAnsweredInOrder) {
  const std::string dia = image("eth0-dia.png", 2000, 1);
  const std::string mes = image("eth0-mes.png", 1000, 2);
  start();
  Client c(port_);
  ASSERT_TRUE(c.send(requestText("GET", "/eth0-dia.png", "", false) +
                     requestText("HEAD", "/eth0-mes.png", "", false) +
                     requestText("GET", "/eth0-mes.png", "", false)));
  auto first = c.read();
  auto second = c.read(/*head=*/true);
  auto third = c.read();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->body, dia);
  EXPECT_EQ(second->header("Content-Length"), "1000");
  EXPECT_EQ(third->body, mes);
  EXPECT_FALSE(third->has("Connection"));
}

TEST_F(Serving, AnHttp10RequestIsAnsweredInKindAndClosed) {
  image("eth0-dia.png");
  start();
  Client c(port_);
  auto r = c.request("GET /eth0-dia.png HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200u);
  EXPECT_EQ(r->version, 10u);
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(Serving, ConnectionCloseIsHonoured) {
  start();
  Client c(port_);
  auto r = c.request(requestText("GET", "/", "", /*close=*/true));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(Serving, CancellationClosesIdleConnectionsAndStopsAccepting) {
  start();
  Client idle(port_);
  ASSERT_TRUE(idle.request(requestText("GET", "/", "", false)).has_value());
  Client silent(port_);
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(get("/").has_value());

  EXPECT_TRUE(stop());
  EXPECT_TRUE(idle.closedByServer());
  EXPECT_TRUE(silent.closedByServer());
  Client late(port_);
  EXPECT_FALSE(late.connected() && late.request(requestText("GET", "/")).has_value());
}

TEST_F(Serving, CancellationReturnsEvenWhileAClientKeepsARequestOpen) {
  start();
  Client stuck(port_);
  ASSERT_TRUE(stuck.send("GET / HTTP/1.1\r\nHost: x\r\n"));  // the header never ends
  ASSERT_TRUE(get("/").has_value());
  // Bounded by the 5 s shutdown limit; the safety net only keeps a broken build from hanging.
  auto stopped = std::async(std::launch::async, [&] { return stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(stuck.closedByServer());
}

TEST_F(Serving, AnAnswerUnderWayAtCancellationIsFinished) {
  const std::string content = image("big-dia.png", 8 << 20, 5);
  start();
  Client c(port_);
  ASSERT_TRUE(c.send(requestText("GET", "/big-dia.png", "", /*close=*/false)));
  // Wait for the answer to begin, so that the server is writing it when cancelled.
  pollfd p{c.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  auto stopped = std::async(std::launch::async, [&] { return stop(); });
  auto r = c.read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body.size(), content.size());
  EXPECT_TRUE(r->body == content);
  EXPECT_TRUE(c.closedByServer());
  EXPECT_TRUE(stopped.get());
}

TEST_F(Serving, AContextCancelledBeforeServingEndsAtOnceWithSuccess) {
  auto listener = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener.has_value());
  auto ctx = base::Context::WithCancel(nullptr);
  ctx->Cancel();
  Server server{dir_, std::chrono::minutes(5), nullptr};
  EXPECT_TRUE(server.serveListener(ctx, std::move(*listener)).has_value());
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
  image("eth0-dia.png");
  start();

  constexpr int kIdle = 1000;
  std::vector<Client> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(port_);
    ASSERT_TRUE(idle.back().connected()) << i;
    // Half are keep-alive connections after an answer, half never said a word.
    if (i % 2 == 0) {
      auto r = idle.back().request(requestText("GET", "/eth0-dia.png", "", false));
      ASSERT_TRUE(r.has_value()) << i;
    }
  }

  // A header sent one byte per second: its 10 s limit runs out long before it ends.
  const std::string header = requestText("GET", "/eth0-dia.png", "X-Padding: abcdefghij\r\n");
  Client dribbler(port_);
  ASSERT_TRUE(dribbler.connected());
  std::atomic<size_t> dribbled = 0;
  std::jthread dribble([&](std::stop_token stop) {
    for (char byte : header) {
      if (stop.stop_requested() || !dribbler.send(std::string_view(&byte, 1))) return;
      ++dribbled;
      for (int i = 0; i < 10 && !stop.stop_requested(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  while (dribbled < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  auto fresh = get("/eth0-dia.png");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->status, 200u);
  auto page = get("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200u);

  // The dribbler is cut off by its header limit, without an answer.
  EXPECT_TRUE(dribbler.closedByServer());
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
  start();
  ASSERT_TRUE(get("/").has_value());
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
  const pid_t child = connectFromChild(port_, filler);
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  int status = 0;
  ::waitpid(child, &status, 0);

  auto r = get("/");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200u);
  EXPECT_TRUE(stop());
}

struct Malformed {
  std::string name;
  std::string bytes;
  unsigned status;  // 0: an error status or a closed connection, either will do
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
  start();
  for (const Malformed& m : malformedRequests()) {
    SCOPED_TRACE(m.name);
    Client c(port_);
    ASSERT_TRUE(c.send(m.bytes));
    ::shutdown(c.fd(), SHUT_WR);
    auto r = c.read();
    if (m.status != 0) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->status, m.status);
      EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r->header("Connection"), "close");
    } else if (r) {
      EXPECT_GE(r->status, 400u);
    }
    EXPECT_TRUE(c.closedByServer());
  }
  auto after = get("/");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 200u);
}

TEST_F(Serving, ATransferCodingThatDoesNotEndInChunkedIsRefusedAndEndsTheConnection) {
  image("eth0-dia.png");
  start();
  struct Case {
    std::string fields;
    bool framed;  // the body's end can be found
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
  const std::string next = requestText("GET", "/eth0-dia.png", "", /*close=*/false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    Client client(port_);
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: a\r\n" + c.fields + "\r\n0\r\n\r\n" + next));
    auto first = client.read();
    ASSERT_TRUE(first.has_value());
    if (c.framed) {
      EXPECT_EQ(first->status, 200u);
      auto second = client.read();
      ASSERT_TRUE(second.has_value());
      EXPECT_EQ(second->header("Content-Type"), "image/png");
    } else {
      EXPECT_EQ(first->status, 400u);
      EXPECT_EQ(first->header("Connection"), "close");
      EXPECT_FALSE(client.read().has_value());
      EXPECT_TRUE(client.closedByServer());
    }
  }
}

// Everything the server sends for `request`, up to its end of the connection.
std::string rawAnswer(uint16_t port, const std::string& request) {
  Client c(port);
  EXPECT_TRUE(c.send(request));
  std::string bytes;
  char buf[4096];
  pollfd p{c.fd(), POLLIN, 0};
  while (::poll(&p, 1, 30000) == 1) {
    const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

TEST_F(Serving, AnswersOnTheWireHaveAStandardStatusLineAndOneEmptyLineAfterTheFields) {
  image("eth0-dia.png");
  start();
  const std::string lastModified = get("/eth0-dia.png")->header("Last-Modified");
  struct Case {
    std::string request;
    std::string statusLine;
    bool content;
  };
  const Case cases[] = {
      {requestText("GET", "/"), "HTTP/1.1 200 OK", true},
      {requestText("HEAD", "/"), "HTTP/1.1 200 OK", false},
      {requestText("GET", "/eth0-dia.png", "If-Modified-Since: " + lastModified + "\r\n"),
       "HTTP/1.1 304 Not Modified", false},
      {requestText("GET", "/a/../eth0-dia.png"), "HTTP/1.1 307 Temporary Redirect", true},
      {requestText("GET", "/nada.png"), "HTTP/1.1 404 Not Found", true},
      {requestText("POST", "/"), "HTTP/1.1 405 Method Not Allowed", true},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", true},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string bytes = rawAnswer(port_, c.request);
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), c.statusLine);
    const size_t end = bytes.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string fields = bytes.substr(0, end + 2);
    const std::string content = bytes.substr(end + 4);
    EXPECT_EQ(content.empty(), !c.content);
    if (c.content) {
      EXPECT_NE(fields.find("\r\nContent-Length: " + std::to_string(content.size()) + "\r\n"),
                std::string::npos)
          << fields;
    }
  }
}

TEST_F(Serving, AHeaderJustUnderTheLimitIsServed) {
  start();
  auto r = get("/", "X-Big: " + std::string(15000, 'a') + "\r\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200u);
}

TEST_F(Serving, RandomBytesNeverStopTheServer) {
  start();
  std::mt19937 rng(20250301);
  const std::string alphabet = "GETHAD /%.\\\r\n:0123456789abcxyz\x00\x7f\xff-=,"s;
  for (int i = 0; i < 200; ++i) {
    std::string bytes = i % 2 == 0 ? "GET /" : "";
    const int n = static_cast<int>(rng() % 300);
    for (int k = 0; k < n; ++k) bytes += alphabet[rng() % alphabet.size()];
    bytes += "\r\n\r\n";
    Client c(port_);
    ASSERT_TRUE(c.connected());
    c.send(bytes);
    ::shutdown(c.fd(), SHUT_WR);
    if (auto r = c.read()) {
      EXPECT_NE(r->status, 500u);
    }
  }
  auto after = get("/");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 200u);
}

}  // namespace
}  // namespace velandra::web::testing
