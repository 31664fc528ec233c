// The sampling step: read, sample, publish the names present, commit, count
// store failures and start the retention pass every half hour.
#include <fmt/format.h>

#include "service/service.h"

namespace velandra::service {
namespace {

// True when the retention pass is due: half an hour since the last one, or
// the real-time clock went back past it.
bool cleanupDue(const std::optional<base::Time>& last, base::Time now) {
  return !last || now < *last || now - *last >= kRetentionPeriod;
}

}  // namespace

base::Status Service::Step(const base::ContextPtr& ctx) {
  const base::ClockReading now = d.Clock->Now();
  auto counters = d.Reader->Read();
  if (!counters) {
    d.Log->error("fallo de lectura de contadores; se invalidan las referencias",
                 {{"err", counters.error()}});
    // No interval may span a step whose reading is unknown.
    smp.Reset();
    return {};
  }
  std::vector<sampler::Interval> intervals = smp.Observe(now.wall, now.mono, d.BootID, *counters);

  std::vector<std::string> names;
  names.reserve(counters->size());
  for (const collector::Counter& c : *counters) {
    names.push_back(c.Name);
    if (!c.RXOK || !c.TXOK) {
      d.Log->warn("lectura parcial de interfaz", {{"if", c.Name}, {"rx", c.RXOK}, {"tx", c.TXOK}});
    }
  }
  {
    std::lock_guard lock(mu);
    present = names;
  }

  auto committed = store->Commit(ctx, now.wall, names, intervals);
  if (!committed) {
    ++storeFailures;
    d.Log->error("fallo al guardar muestras",
                 {{"err", committed.error()}, {"consecutivos", storeFailures}});
    // This step's intervals are lost; the next reading only sets new references.
    smp.Reset();
    if (storeFailures >= kStoreFailureLimit) {
      return base::fail(
          base::wrap(fmt::format("almacenamiento no disponible tras {} intentos", storeFailures),
                     committed.error()));
    }
    return {};
  }

  if (storeFailures > 0) d.Log->info("almacenamiento recuperado");
  storeFailures = 0;
  if (committed->Clipped > 0 || committed->Discarded > 0) {
    d.Log->warn("intervalos solapados con el historial (¿retroceso de reloj?)",
                {{"recortados", committed->Clipped}, {"descartados", committed->Discarded}});
  }
  if (cleanupDue(lastCleanup, now.wall)) {
    // Set first, so that a failing pass waits the full period before the next try.
    lastCleanup = now.wall;
    Cleanup(ctx, now.wall);
  }
  return {};
}

std::vector<std::string> Service::Present() const {
  std::lock_guard lock(mu);
  return present;
}

}  // namespace velandra::service
