#include "service/workers.h"

#include <fmt/format.h>

#include "web/server.h"

namespace velandra::service {

void StartWorkers(const base::ContextPtr& run, const Env& env, RenderSchedule& rendering,
                  std::vector<std::jthread>& group) {
  if (auto* watcher = dynamic_cast<collector::Watcher*>(env.Deps.Reader.get())) {
    group.emplace_back([run, watcher, log = env.Deps.Log] { WatchLinks(run, *watcher, log); });
  }
  if (!env.Cfg.Listen.empty()) {
    group.emplace_back([run, &cfg = env.Cfg, log = env.Deps.Log] { ServeWeb(run, cfg, log); });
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

void ServeWeb(const base::ContextPtr& run, const config::Config& cfg, const base::LoggerPtr& log) {
  web::Server server{.Dir = cfg.OutputDir, .Refresh = cfg.RenderInterval, .Log = log};
  if (base::Status st = server.Run(run, cfg.Listen); !st) {
    run->Cancel(base::Wrap(fmt::format("servidor HTTP en {}", cfg.Listen), st.error()));
  }
}

}  // namespace velandra::service
