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

struct WorkerHarness {
  WorkerHarness() {
    Cfg.OutputDir = Dir.File("salida");
    Cfg.StateDir = Dir.File("estado");
    Cfg.RenderInterval = std::chrono::hours(1);
    Cfg.SampleInterval = seconds(10);
    ::mkdir(Cfg.OutputDir.c_str(), 0755);
  }

  WorkerDeps Deps(collector::Reader* reader = nullptr) {
    return {.Cfg = Cfg, .Log = Log, .Clock = Clock, .Reader = reader, .Render = Render};
  }

  TempDir Dir;
  config::Config Cfg;
  base::FakeClock Clock{T0()};
  std::shared_ptr<base::MemorySink> Sink = std::make_shared<base::MemorySink>();
  base::LoggerPtr Log = std::make_shared<base::Logger>(Sink, base::Level::Debug);
  base::ContextPtr Run = base::Context::WithCancel(base::Context::Background());
  std::atomic<int> Passes{0};
  RenderFn Render = [this](const base::ContextPtr&) {
    ++Passes;
    return RenderResult{.Files = 6};
  };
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

TEST(RenderLoop, LogsFailuresOnlyWhileTheRunGoesOn) {
  WorkerHarness h;
  base::MemorySink& sink = *h.Sink;
  std::atomic<int> calls{0};
  // Two failing passes, then one that fails because the run was stopped meanwhile.
  RenderFn render = [&](const base::ContextPtr& ctx) {
    if (++calls == 3) ctx->Cancel();
    return RenderResult{.Files = 2, .Err = base::Error("escritura fallida")};
  };

  testing::ClockDriver ticks(h.Clock, milliseconds(1));
  RenderLoop(h.Run, milliseconds(1), render, h.Clock, *h.Log);

  EXPECT_EQ(calls.load(), 3);
  auto errors = sink.Find("renderizado con errores");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].Level, base::Level::Error);
  EXPECT_EQ(Attrs(errors[0]), (Pairs{{"err", "\"escritura fallida\""}}));
}

TEST(RenderLoop, RecordsFilesAndDurationOfEachPass) {
  WorkerHarness h;
  RenderFn render = [&](const base::ContextPtr& ctx) {
    h.Clock.Advance(milliseconds(1500));
    ctx->Cancel();
    return RenderResult{.Files = 4};
  };

  testing::ClockDriver ticks(h.Clock, milliseconds(1));
  RenderLoop(h.Run, milliseconds(1), render, h.Clock, *h.Log);

  auto done = h.Sink->Find("gráficas generadas");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Level, base::Level::Debug);
  EXPECT_EQ(Attrs(done[0]), (Pairs{{"archivos", "4"}, {"duracion", "1.5s"}}));
  EXPECT_TRUE(h.Sink->Find("renderizado con errores").empty());
}

TEST(RenderLoop, StopsPromptlyBetweenTicks) {
  WorkerHarness h;
  std::vector<std::jthread> group;
  StartWorkers(h.Run, h.Deps(), group);
  ASSERT_EQ(group.size(), 1u);
  // The loop sleeps on the service's clock until an hour after its start.
  auto guard = base::Context::WithTimeout(nullptr, seconds(30));
  ASSERT_TRUE(h.Clock.AwaitWaiters(1, *guard));
  EXPECT_EQ(h.Clock.Deadlines(), std::vector<base::Duration>{std::chrono::hours(1)});
  h.Clock.Advance(std::chrono::minutes(59));

  h.Run->Cancel();

  EXPECT_TRUE(joinsPromptly(group));
  // The first tick is still a minute away: no pass was made.
  EXPECT_EQ(h.Passes.load(), 0);
}

TEST(RenderLoop, PassesFollowTheServiceClock) {
  WorkerHarness h;
  std::vector<std::jthread> group;
  StartWorkers(h.Run, h.Deps(), group);
  auto guard = base::Context::WithTimeout(nullptr, seconds(30));
  for (int pass = 1; pass <= 3; ++pass) {
    ASSERT_TRUE(h.Clock.AwaitWaiters(1, *guard));
    EXPECT_EQ(h.Passes.load(), pass - 1);
    h.Clock.Advance(std::chrono::hours(1));
  }
  // Back asleep after the third pass, until the fourth hour.
  ASSERT_TRUE(h.Clock.AwaitWaiters(1, *guard));
  EXPECT_EQ(h.Passes.load(), 3);
  EXPECT_EQ(h.Clock.Deadlines(), std::vector<base::Duration>{std::chrono::hours(4)});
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
    auto plain = std::make_shared<testing::FakeReader>();
    auto watching = std::make_shared<WatchingReader>();
    collector::Reader* reader = c.Watching ? watching.get() : plain.get();
    std::vector<std::jthread> group;

    StartWorkers(h.Run, h.Deps(reader), group);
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
  std::vector<std::jthread> group;

  StartWorkers(h.Run, h.Deps(reader.get()), group);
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

  StartWorkers(h.Run, h.Deps(), group);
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

  StartWorkers(h.Run, h.Deps(), group);
  ASSERT_TRUE(h.Run->WaitFor(seconds(10)));
  EXPECT_TRUE(joinsPromptly(group));

  std::optional<base::Error> cause = h.Run->Cause();
  ASSERT_TRUE(cause);
  EXPECT_TRUE(cause->Message().starts_with("servidor HTTP en " + h.Cfg.Listen + ": "))
      << cause->Message();
  EXPECT_TRUE(cause->IsErrno(EADDRINUSE)) << cause->Message();
  EXPECT_FALSE(cause->Is(base::kErrCanceled));
}

TEST(PassRecords, InitialPassSaysWhatItWrote) {
  struct Case {
    RenderResult Result;
    base::Level Level;
    std::string Message;
    Pairs Attrs;
  };
  std::vector<Case> cases{
      {{.Files = 6}, base::Level::Info, "gráficas iniciales generadas", {{"archivos", "6"}}},
      {{.Files = 5, .Err = base::Error("disco lleno")},
       base::Level::Error,
       "renderizado inicial con errores",
       {{"err", "\"disco lleno\""}, {"archivos", "5"}}},
      {{.Files = 0, .Err = base::Error("sin base")},
       base::Level::Error,
       "renderizado inicial con errores",
       {{"err", "\"sin base\""}, {"archivos", "0"}}},
  };
  for (const Case& c : cases) {
    auto sink = std::make_shared<base::MemorySink>();
    base::Logger log(sink);
    RecordInitialPass(log, c.Result);
    std::vector<base::Record> records = sink->Records();
    ASSERT_EQ(records.size(), 1u) << c.Message;
    const base::Record& r = records[0];
    EXPECT_EQ(r.Level, c.Level);
    EXPECT_EQ(r.Message, c.Message);
    EXPECT_EQ(Attrs(r), c.Attrs);
  }
}

TEST(LastRenderPass, RunsUnderAFreshContextWithItsOwnLimit) {
  WorkerHarness h;
  std::optional<bool> doneAtStart;
  RenderFn render = [&](const base::ContextPtr& ctx) {
    doneAtStart = ctx->Done();
    return RenderResult{.Files = 6};
  };
  // The root context is cancelled by the time the last pass runs.
  h.Run->Cancel();

  LastRenderPass(render, *h.Log);

  ASSERT_TRUE(doneAtStart);
  EXPECT_FALSE(*doneAtStart);
  EXPECT_EQ(h.Sink->Find("deteniendo: último renderizado").size(), 1u);
  EXPECT_TRUE(h.Sink->Find("último renderizado incompleto").empty());
}

TEST(LastRenderPass, CutByItsLimitIsAWarning) {
  WorkerHarness h;
  RenderFn render = [](const base::ContextPtr& ctx) {
    // Outlasts the limit, then stops before its first image as a pass does.
    ctx->Wait();
    return RenderResult{.Files = 0, .Err = ctx->Err()};
  };

  LastRenderPass(render, *h.Log, milliseconds(20));

  auto messages = h.Sink->Records();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].Message, "deteniendo: último renderizado");
  EXPECT_EQ(messages[0].Level, base::Level::Info);
  EXPECT_EQ(messages[1].Message, "último renderizado incompleto");
  EXPECT_EQ(messages[1].Level, base::Level::Warn);
  EXPECT_EQ(Attrs(messages[1]), (Pairs{{"err", "\"context deadline exceeded\""}}));
}

}  // namespace
}  // namespace velandra::service
