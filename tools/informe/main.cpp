// velandra-informe: how much each interface moved, read from the service's
// history without disturbing it. See `velandra-informe -h`.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/logger.h"
#include "base/zone.h"
#include "informe/run.h"

namespace {

// The line's priority for the journal, where standard error is its stream.
const char* priority(velandra::base::Level level) {
  static const bool kJournal =
      velandra::base::IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
  return kJournal ? velandra::base::JournalPriority(level).data() : "";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    velandra::base::ZoneChoice choice = velandra::base::ChooseHostZone();
    const auto* zone = choice.Zone;
    if (zone == nullptr) {
      std::fprintf(stderr, "%svelandra-informe: no hay base de datos de zonas horarias (tzdata)\n",
                   priority(velandra::base::Level::Error));
      return velandra::informe::kStatusFailed;
    }
    // The days and hours of the report would otherwise follow another zone unsaid.
    if (choice.IgnoredTZ) {
      std::fprintf(stderr,
                   "%svelandra-informe: TZ=\"%s\" no nombra ninguna zona horaria conocida; se usa "
                   "la del sistema (%s)\n",
                   priority(velandra::base::Level::Warn), choice.IgnoredTZ->c_str(),
                   std::string(zone->Name()).c_str());
    }
    auto clock = velandra::base::NewRealClock();
    return velandra::informe::Run(args, *clock, zone, stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%svelandra-informe: error inesperado: %s\n",
                 priority(velandra::base::Level::Error), e.what());
    return velandra::informe::kStatusFailed;
  }
}
