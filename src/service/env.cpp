#include "service/env.h"

#include "base/zone.h"

namespace velandra::service {

Deps WithDefaults(Deps deps) {
  if (!deps.Log) deps.Log = base::Logger::Discard();
  if (deps.Loc == nullptr) deps.Loc = base::HostZone();
  return deps;
}

}  // namespace velandra::service
