#include "service/render_schedule.h"

#include "base/ticker.h"

namespace velandra::service {

void RenderSchedule::First(const base::ContextPtr& ctx) {
  base::Logger& log = *env_.Deps.Log;
  RenderResult result = pass_(ctx);
  if (result.Err) {
    log.Error("renderizado inicial con errores",
              {{"err", *result.Err}, {"archivos", result.Files}});
    return;
  }
  log.Info("gráficas iniciales generadas", {{"archivos", result.Files}});
}

void RenderSchedule::Loop(const base::ContextPtr& run) {
  base::Clock& clock = *env_.Deps.Clock;
  base::Logger& log = *env_.Deps.Log;
  base::Ticker ticker(clock, env_.Cfg.RenderInterval);
  while (ticker.Wait(*run)) {
    base::Duration started = clock.Now().Mono;
    RenderResult result = pass_(run);
    if (result.Err && !run->Done()) log.Error("renderizado con errores", {{"err", *result.Err}});
    log.Debug("gráficas generadas",
              {{"archivos", result.Files}, {"duracion", clock.Now().Mono - started}});
  }
}

void RenderSchedule::Last(base::Duration limit) {
  base::Logger& log = *env_.Deps.Log;
  log.Info("deteniendo: último renderizado");
  base::ContextPtr ctx = base::Context::WithTimeout(nullptr, limit);
  RenderResult result = pass_(ctx);
  if (result.Err) log.Warn("último renderizado incompleto", {{"err", *result.Err}});
  // Releases the time limit's thread now rather than with the last reference.
  ctx->Cancel();
}

}  // namespace velandra::service
