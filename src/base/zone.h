// The host's time zone as a zone object, for code that does local calendar
// arithmetic (graph labels, the report's days). The logger gets the same
// local time from the C library.
//
//   base::ZoneChoice z = base::ChooseHostZone();
//   if (z.IgnoredTZ) warn(*z.IgnoredTZ, z.Zone->name());   // say it once
#pragma once

#include <optional>
#include <string>

namespace date {
class time_zone;
}

namespace velandra::base {

struct ZoneChoice {
  // Null only when there is no zone database at all.
  const date::time_zone* Zone = nullptr;
  // TZ as set, when it names no zone of the database: a POSIX rule such as
  // "EST5EDT,M3.2.0,M11.1.0" or "<+0545>-5:45", or a misspelt name. Zone is
  // then the one used in its place, which the user should be told of.
  std::optional<std::string> IgnoredTZ;
};

// The zone named by TZ when it names one ("Europe/Madrid" or ":Europe/Madrid"),
// else the system's zone (/etc/localtime), else UTC. Reads the environment and
// the system at each call, so call it once at start-up.
ZoneChoice ChooseHostZone();

// ChooseHostZone's zone alone.
const date::time_zone* HostZone();

}  // namespace velandra::base
