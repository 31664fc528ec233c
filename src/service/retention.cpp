#include "service/retention.h"

#include "outdir/images.h"

namespace velandra::service {

void Retention::Tick(const base::ContextPtr& ctx, const base::ClockReading& now, base::Time trusted,
                     bool committed) {
  if (!committed || !due(now.Wall)) return;
  // Set first, so that a failing pass waits the full period before the next try.
  lastRun_ = now.Wall;
  Cleanup(ctx, trusted);
}

bool Retention::due(base::Time wall) const {
  return !lastRun_ || wall < *lastRun_ || wall - *lastRun_ >= kRetentionPeriod;
}

void Retention::Cleanup(const base::ContextPtr& ctx, base::Time now) {
  base::Logger& log = *env_.Deps.Log;
  auto dropped = env_.Store.Cleanup(ctx, now, env_.Present.Get());
  if (!dropped) {
    log.Error("fallo en limpieza de retención", {{"err", dropped.error()}});
    return;
  }
  for (const storage::Iface& iface : *dropped) {
    removeImages(iface);
    log.Info("interfaz sin historial restante eliminada", {{"if", iface.Name}});
  }
}

void Retention::removeImages(const storage::Iface& iface) {
  for (const outdir::RemoveFailure& failed :
       outdir::RemoveImages(env_.Cfg.OutputDir, iface.FileBase)) {
    env_.Deps.Log->Warn("no se pudo borrar gráfica antigua",
                        {{"archivo", failed.Path}, {"err", failed.Err}});
  }
}

}  // namespace velandra::service
