#include "service/workers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/logger.h"
#include "fakes.h"
#include "support/log.h"
#include "web/server.h"

namespace velandra::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using support::Attrs;
using support::TempDir;
using testing::T0;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A reader that can also watch: Watch blocks until cancelled, or fails at once.
class WatchingReader : public testing::FakeReader, public collector::Watcher {
 public:
  base::Status Watch(const base::ContextPtr& ctx, const base::LoggerPtr&) override {
    ++Watches;
    if (Fail) return base::Fail(*Fail);
    ctx->Wait();
    return {};
  }
  std::atomic<int> Watches{0};
  std::optional<base::Error> Fail;
};

// The roles' Env with a render schedule whose passes only count themselves.
struct WorkerHarness : testing::EnvHarness {
  std::atomic<int> Passes{0};
  RenderSchedule Schedule{Env(), [this](const base::ContextPtr&) {
                            ++Passes;
                            return RenderResult{.Files = 6};
                          }};
  base::ContextPtr Run = base::Context::WithCancel(base::Context::Background());
};

// Joins the group on another thread, so that a worker that ignores the stop
// fails the test instead of hanging it.
bool joinsPromptly(std::vector<std::jthread>& group) {
  auto joined = std::async(std::launch::async, [&group] { group.clear(); });
  return joined.wait_for(seconds(10)) == std::future_status::ready;
}

// One HTTP/1.0 request over loopback; the whole response, or "" when no
// connection could be made within about two seconds.
std::string get(uint16_t port, const std::string& path) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      std::this_thread::sleep_for(milliseconds(10));
      continue;
    }
    timeval limit{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: prueba\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, n);
    ::close(fd);
    return response;
  }
  return "";
}

uint16_t freePort() {
  auto l = web::Listener::Listen("127.0.0.1:0");
  return l ? l->Port() : 0;
}

TEST(RenderLoop, StopsPromptlyBetweenTicks) {
  WorkerHarness h;
  std::vector<std::jthread> group;
  StartWorkers(h.Run, h.Env(), h.Schedule, group);
  ASSERT_EQ(group.size(), 1u);
  // The loop sleeps on the service's clock until an hour after its start.
  auto guard = base::Context::WithTimeout(nullptr, seconds(30));
  ASSERT_TRUE(h.Clock->AwaitWaiters(1, *guard));
  EXPECT_EQ(h.Clock->Deadlines(), std::vector<base::Duration>{std::chrono::hours(1)});
  h.Clock->Advance(std::chrono::minutes(59));

  h.Run->Cancel();

  EXPECT_TRUE(joinsPromptly(group));
  // The first tick is still a minute away: no pass was made.
  EXPECT_EQ(h.Passes.load(), 0);
}

TEST(RenderLoop, PassesFollowTheServiceClock) {
  WorkerHarness h;
  std::vector<std::jthread> group;
  StartWorkers(h.Run, h.Env(), h.Schedule, group);
  auto guard = base::Context::WithTimeout(nullptr, seconds(30));
  for (int pass = 1; pass <= 3; ++pass) {
    ASSERT_TRUE(h.Clock->AwaitWaiters(1, *guard));
    EXPECT_EQ(h.Passes.load(), pass - 1);
    h.Clock->Advance(std::chrono::hours(1));
  }
  // Back asleep after the third pass, until the fourth hour.
  ASSERT_TRUE(h.Clock->AwaitWaiters(1, *guard));
  EXPECT_EQ(h.Passes.load(), 3);
  EXPECT_EQ(h.Clock->Deadlines(), std::vector<base::Duration>{std::chrono::hours(4)});
  h.Run->Cancel();
  EXPECT_TRUE(joinsPromptly(group));
}

TEST(Workers, StartedByWhatTheReaderAndTheConfigOffer) {
  struct Case {
    bool Watching;
    bool Listen;
    size_t Workers;
  };
  for (Case c :
       {Case{false, false, 1}, Case{true, false, 2}, Case{false, true, 2}, Case{true, true, 3}}) {
    WorkerHarness h;
    if (c.Listen) h.Cfg.Listen = "127.0.0.1:" + std::to_string(freePort());
    auto watching = std::make_shared<WatchingReader>();
    if (c.Watching) h.D.Reader = watching;
    std::vector<std::jthread> group;

    StartWorkers(h.Run, h.Env(), h.Schedule, group);
    EXPECT_EQ(group.size(), c.Workers) << c.Watching << c.Listen;
    h.Run->Cancel();
    EXPECT_TRUE(joinsPromptly(group));

    EXPECT_EQ(watching->Watches.load(), c.Watching ? 1 : 0);
    EXPECT_FALSE(h.Run->Cause()->Message().starts_with("servidor HTTP"));
    EXPECT_TRUE(
        h.Sink->Find("sin eventos netlink; solo se detectarán cambios por índice/nombre").empty());
  }
}

TEST(Workers, FailedWatcherIsAWarningAndTheRunGoesOn) {
  WorkerHarness h;
  auto reader = std::make_shared<WatchingReader>();
  reader->Fail = base::Error("suscripción rechazada");
  h.D.Reader = reader;
  std::vector<std::jthread> group;

  StartWorkers(h.Run, h.Env(), h.Schedule, group);
  group.front().join();

  auto warns = h.Sink->Find("sin eventos netlink; solo se detectarán cambios por índice/nombre");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].Level, base::Level::Warn);
  EXPECT_EQ(Attrs(warns[0]), (Pairs{{"err", "\"suscripción rechazada\""}}));
  EXPECT_FALSE(h.Run->Done());
  h.Run->Cancel();
  EXPECT_TRUE(joinsPromptly(group));
}

TEST(Workers, WebServerServesTheOutputDirectory) {
  WorkerHarness h;
  uint16_t port = freePort();
  ASSERT_NE(port, 0);
  h.Cfg.Listen = "127.0.0.1:" + std::to_string(port);
  support::WriteFile(h.Cfg.OutputDir + "/eth0-dia.png", "no es un png de verdad");
  std::vector<std::jthread> group;

  StartWorkers(h.Run, h.Env(), h.Schedule, group);
  std::string image = get(port, "/eth0-dia.png");
  std::string index = get(port, "/");
  h.Run->Cancel();
  EXPECT_TRUE(joinsPromptly(group));

  EXPECT_TRUE(image.starts_with("HTTP/1.")) << image;
  EXPECT_NE(image.find(" 200 "), std::string::npos) << image;
  EXPECT_TRUE(image.ends_with("no es un png de verdad")) << image;
  EXPECT_NE(index.find("eth0-dia.png"), std::string::npos) << index;
  // The page reloads at the render interval (an hour here).
  EXPECT_NE(index.find("http-equiv=\"refresh\" content=\"3600\""), std::string::npos) << index;
}

TEST(Workers, WebServerFailureCancelsTheRun) {
  WorkerHarness h;
  auto taken = web::Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(taken) << taken.error().Message();
  h.Cfg.Listen = "127.0.0.1:" + std::to_string(taken->Port());
  std::vector<std::jthread> group;

  StartWorkers(h.Run, h.Env(), h.Schedule, group);
  ASSERT_TRUE(h.Run->WaitFor(seconds(10)));
  EXPECT_TRUE(joinsPromptly(group));

  std::optional<base::Error> cause = h.Run->Cause();
  ASSERT_TRUE(cause);
  EXPECT_TRUE(cause->Message().starts_with("servidor HTTP en " + h.Cfg.Listen + ": "))
      << cause->Message();
  EXPECT_TRUE(cause->IsErrno(EADDRINUSE)) << cause->Message();
  EXPECT_FALSE(cause->Is(base::kErrCanceled));
}

}  // namespace
}  // namespace velandra::service
