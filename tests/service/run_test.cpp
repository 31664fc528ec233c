#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "fakes.h"
#include "service/service.h"
#include "support/log.h"

namespace velandra::service {
namespace {

using std::chrono::milliseconds;
using testing::Db;
using testing::Harness;
using testing::Iface;

// Counts readings and cancels a context once it has seen `StopAfter` of them,
// with `cause` when one is set.
class CountingReader : public testing::FakeReader {
 public:
  base::Result<std::vector<collector::Counter>> Read() override {
    int n = ++Reads;
    if (n == StopAfter && Stop) {
      if (Cause) {
        Stop->Cancel(*Cause);
      } else {
        Stop->Cancel();
      }
    }
    return FakeReader::Read();
  }
  std::atomic<int> Reads{0};
  int StopAfter = 0;
  base::ContextPtr Stop;
  std::optional<base::Error> Cause;
};

// The sampling loop and the render loop both sleep on the service's clock.
constexpr size_t kLoops = 2;

struct RunHarness : Harness {
  RunHarness() : Harness(milliseconds(1)) {
    Reader = Counting;
    Counting->Set({Iface("eth0", 2)});
  }
  std::shared_ptr<CountingReader> Counting = std::make_shared<CountingReader>();
};

TEST(ServiceRun, StopByTheRootContextIsNoError) {
  RunHarness h;
  h.Ctx = base::Context::WithCancel(base::Context::Background());
  h.Counting->StopAfter = 3;
  h.Counting->Stop = h.Ctx;
  h.Open();
  testing::ClockDriver ticks(*h.Clock, h.Cfg.SampleInterval, kLoops);
  auto run = h.Svc->Run(h.Ctx);
  EXPECT_TRUE(run) << run.error().Message();
  // The step that saw the stop was the last one.
  EXPECT_EQ(h.Counting->Reads.load(), 3);

  // Drawn at start and once more after the stop, after every step.
  auto messages = h.Messages();
  auto initial = std::find(messages.begin(), messages.end(), "gráficas iniciales generadas");
  auto last = std::find(messages.begin(), messages.end(), "deteniendo: último renderizado");
  ASSERT_NE(initial, messages.end());
  ASSERT_NE(last, messages.end());
  EXPECT_LT(initial, last);
  EXPECT_EQ(support::Attrs(h.Sink->Find("gráficas iniciales generadas")[0]),
            (std::vector<std::pair<std::string, std::string>>{{"archivos", "3"}}));
  EXPECT_TRUE(h.Sink->Find("último renderizado incompleto").empty());
  for (const char* view : {"dia", "mes", "anual"}) {
    EXPECT_TRUE(support::Exists(h.Cfg.OutputDir + "/eth0-" + view + ".png")) << view;
  }
}

TEST(ServiceRun, RootCancelledBeforeTheFirstTickStopsAfterTheInitialStep) {
  RunHarness h;
  h.Cfg.SampleInterval = std::chrono::hours(1);
  h.Ctx = base::Context::WithCancel(base::Context::Background());
  h.Counting->StopAfter = 1;
  h.Counting->Stop = h.Ctx;
  h.Open();
  EXPECT_TRUE(h.Svc->Run(h.Ctx));
  EXPECT_EQ(h.Counting->Reads.load(), 1);
}

TEST(ServiceRun, SixthFailedCommitEndsTheRunWithItsError) {
  RunHarness h;
  h.Open();
  Db db(h.Cfg.DBPath());
  db.Break();
  testing::ClockDriver ticks(*h.Clock, h.Cfg.SampleInterval, kLoops);
  auto run = h.Svc->Run(h.Ctx);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().Message().starts_with("almacenamiento no disponible tras 6 intentos: "))
      << run.error().Message();
  EXPECT_EQ(h.Counting->Reads.load(), 6);
  EXPECT_EQ(h.Sink->Find("fallo al guardar muestras").size(), 6u);
  // A failed run ends without the last pass.
  EXPECT_TRUE(h.Sink->Find("deteniendo: último renderizado").empty());
}

TEST(ServiceRun, WebServerThatCannotListenEndsTheRunWithoutALastPass) {
  int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  RunHarness h;
  h.Cfg.SampleInterval = std::chrono::hours(1);
  h.Cfg.Listen = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  h.Open();
  auto run = h.Svc->Run(h.Ctx);
  ::close(taken);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().Message().starts_with("servidor HTTP en " + h.Cfg.Listen + ": "))
      << run.error().Message();
  EXPECT_TRUE(h.Sink->Find("deteniendo: último renderizado").empty());
  EXPECT_EQ(h.Counting->Reads.load(), 1);
}

TEST(ServiceRun, CauseOtherThanAPlainStopBecomesTheError) {
  RunHarness h;
  h.Ctx = base::Context::WithCancel(base::Context::Background());
  base::Error cause("servidor HTTP en :8080: dirección en uso");
  h.Counting->StopAfter = 3;
  h.Counting->Stop = h.Ctx;
  h.Counting->Cause = cause;
  h.Open();
  testing::ClockDriver ticks(*h.Clock, h.Cfg.SampleInterval, kLoops);
  auto run = h.Svc->Run(h.Ctx);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().Is(cause));
  EXPECT_EQ(h.Counting->Reads.load(), 3);
}

// A step at start, then one at every whole sampling period after the timer's
// creation; a step that overruns two periods is followed by one step, not two.
TEST(ServiceRun, StepsFollowTheSamplingPeriodOnTheServiceClock) {
  RunHarness h;
  h.Cfg.SampleInterval = std::chrono::seconds(10);
  h.Ctx = base::Context::WithCancel(base::Context::Background());
  h.Open();
  std::future<base::Status> run = std::async(std::launch::async, [&] { return h.Svc->Run(h.Ctx); });
  auto guard = base::Context::WithTimeout(nullptr, std::chrono::seconds(60));
  using std::chrono::seconds;
  // The render loop sleeps through all of it, until its first tick at 5 min.
  auto sleepsUntil = [](base::Duration sampling) {
    return std::vector<base::Duration>{sampling, std::chrono::minutes(5)};
  };

  ASSERT_TRUE(h.Clock->AwaitWaiters(kLoops, *guard));
  EXPECT_EQ(h.Counting->Reads.load(), 1);
  EXPECT_EQ(h.Clock->Deadlines(), sleepsUntil(seconds(10)));

  h.Clock->Advance(seconds(10));
  ASSERT_TRUE(h.Clock->AwaitWaiters(kLoops, *guard));
  EXPECT_EQ(h.Counting->Reads.load(), 2);
  EXPECT_EQ(h.Clock->Deadlines(), sleepsUntil(seconds(20)));

  // Late by 25 s: the ticks at 20 s and 30 s give one step, and the
  // schedule keeps its phase.
  h.Clock->Advance(seconds(25));
  ASSERT_TRUE(h.Clock->AwaitWaiters(kLoops, *guard));
  EXPECT_EQ(h.Counting->Reads.load(), 3);
  EXPECT_EQ(h.Clock->Deadlines(), sleepsUntil(seconds(40)));

  h.Ctx->Cancel();
  auto status = run.get();
  EXPECT_TRUE(status) << status.error().Message();
  EXPECT_EQ(h.Counting->Reads.load(), 3);
}

}  // namespace
}  // namespace velandra::service
