// The run loop: one tick and the first rendering pass at once, then the
// workers and a tick at every sampling tick, until the root context is done,
// the store gives up or a worker fails; then everything started stops, and
// after a clean stop the last rendering pass runs.
#include <thread>
#include <vector>

#include "base/ticker.h"
#include "service/service.h"
#include "service/workers.h"

namespace velandra::service {
namespace {

// A stop by signal cancels without a cause of its own; anything else that
// cancelled the run is the reason it ended.
std::optional<base::Error> failureCause(const base::Context& run) {
  std::optional<base::Error> cause = run.Cause();
  if (!cause || cause->Is(base::kErrCanceled)) return std::nullopt;
  return cause;
}

// Cancels the run context on every way out of Run.
struct CancelOnExit {
  base::ContextPtr Ctx;
  ~CancelOnExit() { Ctx->Cancel(); }
};

}  // namespace

base::Status Service::Run(const base::ContextPtr& ctx) {
  if (auto first = Step(ctx); !first) return first;

  // Before any worker exists, so that it never overlaps another pass.
  renderSchedule_->First(ctx);

  base::ContextPtr run = base::Context::WithCancel(ctx);
  std::vector<std::jthread> workers;
  // Declared after the workers so that, on any way out, the run context is
  // cancelled before they are joined.
  CancelOnExit cancelRun{run};

  // Each works under `run` and is joined when `workers` is cleared.
  StartWorkers(run, *env_, *renderSchedule_, workers);

  base::Status result;
  {
    base::Ticker ticker(*d_.Clock, cfg_.SampleInterval);
    while (ticker.Wait(*run)) {
      if (auto step = Step(run); !step) {
        run->Cancel(step.error());
        result = step;
        break;
      }
    }
  }
  if (result) {
    if (auto cause = failureCause(*run)) result = base::Fail(*cause);
  }
  run->Cancel();
  workers.clear();

  // Only after a clean stop, once every worker is done: after a failure the
  // process should end without delay.
  if (result) renderSchedule_->Last();

  return result;
}

}  // namespace velandra::service
