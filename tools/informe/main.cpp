// velandra-informe: how much each interface moved, read from the service's
// history without disturbing it. See `velandra-informe -h`.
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
    const auto* zone = velandra::base::HostZone();
    if (zone == nullptr) {
      std::fputs("velandra-informe: no hay base de datos de zonas horarias (tzdata)\n", stderr);
      return velandra::informe::kStatusFailed;
    }
    auto clock = velandra::base::NewRealClock();
    return velandra::informe::Run(args, *clock, zone, stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velandra-informe: error inesperado: %s\n", e.what());
    return velandra::informe::kStatusFailed;
  }
}
