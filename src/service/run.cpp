// The run loop: one step at once, then one at every sampling tick, until the
// root context is done or the store gives up; then everything started stops.
#include <thread>
#include <vector>

#include "base/ticker.h"
#include "service/service.h"

namespace velandra::service {
namespace {

// A stop by signal cancels without a cause of its own; anything else that
// cancelled the run is the reason it ended.
std::optional<base::Error> failureCause(const base::Context& run) {
  std::optional<base::Error> cause = run.cause();
  if (!cause || cause->is(base::kErrCanceled)) return std::nullopt;
  return cause;
}

// Cancels the run context on every way out of Run.
struct CancelOnExit {
  base::ContextPtr ctx;
  ~CancelOnExit() { ctx->cancel(); }
};

}  // namespace

base::Status Service::Run(const base::ContextPtr& ctx) {
  if (auto first = Step(ctx); !first) return first;

  // Initial rendering pass: comes here, before any worker exists.

  base::ContextPtr run = base::Context::with_cancel(ctx);
  std::vector<std::jthread> workers;
  // Declared after the workers so that, on any way out, the run context is
  // cancelled before they are joined.
  CancelOnExit cancelRun{run};

  // Workers start here, in order: link watcher, web server, render loop. Each
  // works under `run` and is joined when `workers` is cleared.

  base::Status result;
  {
    base::Ticker ticker(cfg.SampleInterval);
    while (ticker.wait(*run)) {
      if (auto step = Step(run); !step) {
        run->cancel(step.error());
        result = step;
        break;
      }
    }
  }
  if (result) {
    if (auto cause = failureCause(*run)) result = base::fail(*cause);
  }
  run->cancel();
  workers.clear();

  // Last rendering pass after a clean stop: comes here, once every worker is done.

  return result;
}

}  // namespace velandra::service
