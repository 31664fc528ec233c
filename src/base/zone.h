// The host's time zone as a zone object, for code that does local calendar
// arithmetic (graph labels). The logger gets the same local time from the C library.
#pragma once

namespace date {
class time_zone;
}

namespace velandra::base {

// The zone named by TZ when it names one ("Europe/Madrid" or ":Europe/Madrid"),
// else the system's zone (/etc/localtime), else UTC. Null only when there is no
// zone database at all. Reads the environment and the system at each call, so
// call it once at start-up.
const date::time_zone* HostZone();

}  // namespace velandra::base
