#include "service/retention.h"

#include "outdir/images.h"

namespace velandra::service {

Retention::Retention(const Env& env) : env_(env), clock_(env.Store.NewestSeen()) {}

base::Time Retention::Observe(const base::ContextPtr& ctx, const base::ClockReading& now) {
  const Judgement judged = clock_.Observe(now, env_.Deps.Clock->Synchronized());
  if (judged.Move) moveSamples(ctx, judged.Trusted, *judged.Move);
  return judged.Trusted;
}

void Retention::moveSamples(const base::ContextPtr& ctx, base::Time trusted,
                            const ClockMove& move) {
  base::Logger& log = *env_.Deps.Log;
  auto moved = env_.Store.Shift(ctx, trusted, env_.Deps.BootID, move.From, move.To, move.By);
  if (!moved) {
    log.Error("fallo al recolocar muestras tras corregirse el reloj", {{"err", moved.error()}});
    return;
  }
  const int64_t dropped = moved->Discarded + moved->Duplicates;
  if (moved->Inserted + dropped == 0) return;
  log.Warn("reloj de pared corregido: muestras llevadas a su hora real",
           {{"desplazamiento", move.By}, {"movidas", moved->Inserted}, {"descartadas", dropped}});
}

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
