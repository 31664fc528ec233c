#include "service/render_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/logger.h"
#include "fakes.h"
#include "support/log.h"

namespace velandra::service {
namespace {

using std::chrono::milliseconds;
using support::Attrs;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The roles' Env, with a run context for the render loop.
struct ScheduleHarness : testing::EnvHarness {
  base::ContextPtr Run = base::Context::WithCancel(base::Context::Background());
};

TEST(RenderLoop, LogsFailuresOnlyWhileTheRunGoesOn) {
  ScheduleHarness h;
  h.Cfg.RenderInterval = milliseconds(1);
  std::atomic<int> calls{0};
  // Two failing passes, then one that fails because the run was stopped meanwhile.
  RenderSchedule schedule(h.Env(), [&](const base::ContextPtr& ctx) {
    if (++calls == 3) ctx->Cancel();
    return RenderResult{.Files = 2, .Err = base::Error("escritura fallida")};
  });

  testing::ClockDriver ticks(*h.Clock, milliseconds(1));
  schedule.Loop(h.Run);

  EXPECT_EQ(calls.load(), 3);
  auto errors = h.Sink->Find("renderizado con errores");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].Level, base::Level::Error);
  EXPECT_EQ(Attrs(errors[0]), (Pairs{{"err", "\"escritura fallida\""}}));
}

TEST(RenderLoop, RecordsFilesAndDurationOfEachPass) {
  ScheduleHarness h;
  h.Cfg.RenderInterval = milliseconds(1);
  RenderSchedule schedule(h.Env(), [&](const base::ContextPtr& ctx) {
    h.Clock->Advance(milliseconds(1500));
    ctx->Cancel();
    return RenderResult{.Files = 4};
  });

  testing::ClockDriver ticks(*h.Clock, milliseconds(1));
  schedule.Loop(h.Run);

  auto done = h.Sink->Find("gráficas generadas");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Level, base::Level::Debug);
  EXPECT_EQ(Attrs(done[0]), (Pairs{{"archivos", "4"}, {"duracion", "1.5s"}}));
  EXPECT_TRUE(h.Sink->Find("renderizado con errores").empty());
}

TEST(FirstRenderPass, SaysWhatItWrote) {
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
    ScheduleHarness h;
    RenderSchedule(h.Env(), [&](const base::ContextPtr&) { return c.Result; }).First(h.Ctx);
    std::vector<base::Record> records = h.Sink->Records();
    ASSERT_EQ(records.size(), 1u) << c.Message;
    const base::Record& r = records[0];
    EXPECT_EQ(r.Level, c.Level);
    EXPECT_EQ(r.Message, c.Message);
    EXPECT_EQ(Attrs(r), c.Attrs);
  }
}

TEST(LastRenderPass, RunsUnderAFreshContextWithItsOwnLimit) {
  ScheduleHarness h;
  std::optional<bool> doneAtStart;
  RenderSchedule schedule(h.Env(), [&](const base::ContextPtr& ctx) {
    doneAtStart = ctx->Done();
    return RenderResult{.Files = 6};
  });
  // The root context is cancelled by the time the last pass runs.
  h.Run->Cancel();

  schedule.Last();

  ASSERT_TRUE(doneAtStart);
  EXPECT_FALSE(*doneAtStart);
  EXPECT_EQ(h.Sink->Find("deteniendo: último renderizado").size(), 1u);
  EXPECT_TRUE(h.Sink->Find("último renderizado incompleto").empty());
}

TEST(LastRenderPass, CutByItsLimitIsAWarning) {
  ScheduleHarness h;
  RenderSchedule schedule(h.Env(), [](const base::ContextPtr& ctx) {
    // Outlasts the limit, then stops before its first image as a pass does.
    ctx->Wait();
    return RenderResult{.Files = 0, .Err = ctx->Err()};
  });

  schedule.Last(milliseconds(20));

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
