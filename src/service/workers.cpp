#include "service/workers.h"

#include <fmt/format.h>

#include "service/counters.h"
#include "web/server.h"

namespace velandra::service {

void StartWorkers(const base::ContextPtr& run, const Env& env, RenderSchedule& rendering,
                  std::vector<std::jthread>& group) {
  if (auto* watcher = dynamic_cast<collector::Watcher*>(env.Deps.Reader.get())) {
    group.emplace_back([run, watcher, log = env.Deps.Log] { WatchLinks(run, *watcher, log); });
  }
  if (!env.Cfg.Listen.empty()) {
    group.emplace_back([run, &env] { ServeWeb(run, env); });
  }
  group.emplace_back([run, &rendering] { rendering.Loop(run); });
}

void WatchLinks(const base::ContextPtr& run, collector::Watcher& watcher,
                const base::LoggerPtr& log) {
  if (base::Status st = watcher.Watch(run, log); !st) {
    log->Warn("sin eventos netlink; solo se detectarán cambios por índice/nombre",
              {{"err", st.error()}});
  }
}

void ServeWeb(const base::ContextPtr& run, const Env& env) {
  web::Site site{.Dir = env.Cfg.OutputDir,
                 .Refresh = env.Cfg.RenderInterval,
                 .Log = env.Deps.Log,
                 .Clock = env.Deps.Clock.get(),
                 .Figures = env.Figures ? &env.Figures->Board() : nullptr};
  if (env.Counters != nullptr) site.Metrics = [&c = *env.Counters] { return c.Read(); };
  if (base::Status st = web::Run(site, run, env.Cfg.Listen); !st) {
    run->Cancel(base::Wrap(fmt::format("servidor HTTP en {}", env.Cfg.Listen), st.error()));
  }
}

}  // namespace velandra::service
