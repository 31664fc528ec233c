#include "service/env.h"

#include "base/zone.h"

namespace velandra::service {

Deps WithDefaults(Deps deps) {
  if (!deps.Log) deps.Log = base::Logger::discard();
  if (deps.Loc == nullptr) deps.Loc = base::host_zone();
  return deps;
}

}  // namespace velandra::service
