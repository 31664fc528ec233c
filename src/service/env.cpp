#include "service/env.h"

#include "base/zone.h"

namespace velandra::service {

Deps WithDefaults(Deps deps) {
  if (!deps.Log) deps.Log = base::Logger::Discard();
  if (deps.Loc == nullptr) {
    base::ZoneChoice zone = base::ChooseHostZone();
    deps.Loc = zone.Zone;
    // The graphs' days and hours would otherwise follow another zone unsaid.
    if (zone.IgnoredTZ && zone.Zone != nullptr) {
      deps.Log->Warn("TZ no nombra ninguna zona horaria conocida; se usa la del sistema",
                     {{"tz", *zone.IgnoredTZ}, {"zona", std::string(zone.Zone->Name())}});
    }
  }
  return deps;
}

}  // namespace velandra::service
