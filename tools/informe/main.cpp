// velandra-informe: how much each interface moved, read from the service's
// history without disturbing it. See `velandra-informe -h`.
#include <date/tz.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/zone.h"
#include "informe/run.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    velandra::base::ZoneChoice choice = velandra::base::ChooseHostZone();
    const auto* zone = choice.Zone;
    if (zone == nullptr) {
      std::fputs("velandra-informe: no hay base de datos de zonas horarias (tzdata)\n", stderr);
      return velandra::informe::kStatusFailed;
    }
    // The days and hours of the report would otherwise follow another zone unsaid.
    if (choice.IgnoredTZ) {
      std::fprintf(stderr,
                   "velandra-informe: TZ=\"%s\" no nombra ninguna zona horaria conocida; se usa "
                   "la del sistema (%s)\n",
                   choice.IgnoredTZ->c_str(), std::string(zone->name()).c_str());
    }
    auto clock = velandra::base::NewRealClock();
    return velandra::informe::Run(args, *clock, zone, stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velandra-informe: error inesperado: %s\n", e.what());
    return velandra::informe::kStatusFailed;
  }
}
