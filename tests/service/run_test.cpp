#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "fakes.h"
#include "service/service.h"

namespace velandra::service {
namespace {

using std::chrono::milliseconds;
using testing::Db;
using testing::Harness;
using testing::Iface;

// Counts readings and cancels a context once it has seen `stopAfter` of them.
class CountingReader : public testing::FakeReader {
 public:
  base::Result<std::vector<collector::Counter>> Read() override {
    int n = ++reads;
    if (n == stopAfter && stop) stop->cancel();
    return FakeReader::Read();
  }
  std::atomic<int> reads{0};
  int stopAfter = 0;
  base::ContextPtr stop;
};

struct RunHarness : Harness {
  RunHarness() : Harness(milliseconds(1)) {
    reader = counting;
    counting->Set({Iface("eth0", 2)});
  }
  std::shared_ptr<CountingReader> counting = std::make_shared<CountingReader>();
};

TEST(Run, StopByTheRootContextIsNoError) {
  RunHarness h;
  h.ctx = base::Context::with_cancel(base::Context::background());
  h.counting->stopAfter = 3;
  h.counting->stop = h.ctx;
  h.Open();
  auto run = h.svc->Run(h.ctx);
  EXPECT_TRUE(run) << run.error().message();
  // The step that saw the stop was the last one.
  EXPECT_EQ(h.counting->reads.load(), 3);
}

TEST(Run, RootCancelledBeforeTheFirstTickStopsAfterTheInitialStep) {
  RunHarness h;
  h.cfg.SampleInterval = std::chrono::hours(1);
  h.ctx = base::Context::with_cancel(base::Context::background());
  h.counting->stopAfter = 1;
  h.counting->stop = h.ctx;
  h.Open();
  EXPECT_TRUE(h.svc->Run(h.ctx));
  EXPECT_EQ(h.counting->reads.load(), 1);
}

TEST(Run, SixthFailedCommitEndsTheRunWithItsError) {
  RunHarness h;
  h.Open();
  Db db(h.cfg.DBPath());
  db.Break();
  auto run = h.svc->Run(h.ctx);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().message().starts_with("almacenamiento no disponible tras 6 intentos: "))
      << run.error().message();
  EXPECT_EQ(h.counting->reads.load(), 6);
  EXPECT_EQ(h.sink->find("fallo al guardar muestras").size(), 6u);
}

TEST(Run, CauseOtherThanAPlainStopBecomesTheError) {
  RunHarness h;
  h.ctx = base::Context::with_cancel(base::Context::background());
  h.Open();
  base::Error cause("servidor HTTP en :8080: dirección en uso");
  std::jthread canceller([&] {
    // Bounded: the run is stopped after a few steps at most.
    for (int i = 0; i < 10000 && h.counting->reads.load() < 3; ++i) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    h.ctx->cancel(cause);
  });
  auto run = h.svc->Run(h.ctx);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().is(cause));
}

}  // namespace
}  // namespace velandra::service
