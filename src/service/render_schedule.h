// When the rendering passes run, all in one place: one right after the first
// sampling step, before any worker exists; one at every tick of the render
// interval while the run goes on (the render loop, one of the workers); and
// one after a clean stop, once every worker is done, under a time limit of its
// own. Two passes therefore never overlap.
//
//   RenderSchedule schedule(env, [&](const base::ContextPtr& c) { return r.RenderAll(c); });
//   schedule.First(ctx);
//   std::jthread loop([&] { schedule.Loop(run); });
//   ...
//   run->Cancel();
//   loop.join();
//   schedule.Last();
#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/time.h"
#include "service/env.h"
#include "service/rendering.h"

namespace velandra::service {

// One rendering pass under the given context.
using RenderFn = std::function<RenderResult(const base::ContextPtr&)>;

// How long the last pass after a clean stop may take.
inline constexpr base::Duration kLastPassLimit = std::chrono::seconds(20);

class RenderSchedule {
 public:
  // `pass` draws one pass: the rendering role's in the service.
  RenderSchedule(const Env& env, RenderFn pass) : env_(env), pass_(std::move(pass)) {}

  // The pass right after the first sampling step, and its record.
  void First(const base::ContextPtr& ctx);

  // A pass at every tick of the render interval on the service's clock, until
  // `run` is done. A pass that fails because the run is stopping is not an
  // error worth a record.
  void Loop(const base::ContextPtr& run);

  // The pass after a clean stop, under a context of its own (the root one is
  // cancelled by then) that expires after `limit`.
  void Last(base::Duration limit = kLastPassLimit);

 private:
  const Env& env_;
  RenderFn pass_;
};

}  // namespace velandra::service
