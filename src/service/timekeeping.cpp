#include "service/timekeeping.h"

namespace velandra::service {

Timekeeping::Timekeeping(const Env& env)
    : env_(env), judge_(env.Store.NewestSeen(), env.Store.NewestEnd()) {}

Judgement Timekeeping::Judge(const base::ContextPtr& ctx, const base::ClockReading& now) {
  Judgement judged = judge_.Observe(now, env_.Deps.Clock->Synchronized());
  if (judged.Move) moveSamples(ctx, judged.Trusted, *judged.Move);
  if (env_.Time != nullptr) env_.Time->Set(now, judged);
  return judged;
}

void Timekeeping::moveSamples(const base::ContextPtr& ctx, base::Time trusted,
                              const ClockMove& move) {
  base::Logger& log = *env_.Deps.Log;
  auto moved = env_.Store.Shift(ctx, trusted, env_.Deps.BootID, move.From, move.To, move.By);
  if (!moved) {
    log.Error("fallo al recolocar muestras tras corregirse el reloj", {{"err", moved.error()}});
    return;
  }
  const int64_t dropped = moved->Discarded + moved->Duplicates;
  if (moved->Inserted + dropped == 0) return;
  // Those cut where they met stored history are among the moved ones.
  log.Warn("reloj de pared corregido: muestras llevadas a su hora real",
           {{"desplazamiento", move.By},
            {"movidas", moved->Inserted},
            {"recortadas", moved->Clipped},
            {"descartadas", dropped}});
}

}  // namespace velandra::service
