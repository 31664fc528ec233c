#include "service/workers.h"

#include <fmt/format.h>

#include "base/ticker.h"
#include "web/server.h"

namespace velandra::service {

void StartWorkers(const base::ContextPtr& run, const WorkerDeps& deps,
                  std::vector<std::jthread>& group) {
  if (auto* watcher = dynamic_cast<collector::Watcher*>(deps.Reader)) {
    group.emplace_back([run, watcher, log = deps.Log] { WatchLinks(run, *watcher, log); });
  }
  if (!deps.Cfg.Listen.empty()) {
    group.emplace_back([run, &cfg = deps.Cfg, log = deps.Log] { ServeWeb(run, cfg, log); });
  }
  group.emplace_back([run, interval = deps.Cfg.RenderInterval, render = deps.Render,
                      &clock = deps.Clock,
                      log = deps.Log] { RenderLoop(run, interval, render, clock, *log); });
}

void RenderLoop(const base::ContextPtr& run, base::Duration interval, const RenderFn& render,
                base::Clock& clock, base::Logger& log) {
  base::Ticker ticker(clock, interval);
  while (ticker.Wait(*run)) {
    base::Duration started = clock.Now().Mono;
    RenderResult result = render(run);
    if (result.Err && !run->Done()) log.Error("renderizado con errores", {{"err", *result.Err}});
    log.Debug("gráficas generadas",
              {{"archivos", result.Files}, {"duracion", clock.Now().Mono - started}});
  }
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

void RecordInitialPass(base::Logger& log, const RenderResult& result) {
  if (result.Err) {
    log.Error("renderizado inicial con errores",
              {{"err", *result.Err}, {"archivos", result.Files}});
    return;
  }
  log.Info("gráficas iniciales generadas", {{"archivos", result.Files}});
}

void LastRenderPass(const RenderFn& render, base::Logger& log, base::Duration limit) {
  log.Info("deteniendo: último renderizado");
  base::ContextPtr ctx = base::Context::WithTimeout(nullptr, limit);
  RenderResult result = render(ctx);
  if (result.Err) log.Warn("último renderizado incompleto", {{"err", *result.Err}});
  // Releases the time limit's thread now rather than with the last reference.
  ctx->Cancel();
}

}  // namespace velandra::service
