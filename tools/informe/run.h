// The whole program but its process: options, reading, formats, output and
// the exit status, with the clock, the zone and the streams handed in.
//
//   auto clock = base::NewRealClock();
//   int status = informe::Run(args, *clock, base::HostZone(), stdout, stderr);
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "informe/loopback.h"

namespace velandra::base {
class TimeZone;
}

namespace velandra::informe {

inline constexpr int kStatusOK = 0;
inline constexpr int kStatusFailed = 1;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusQuota = 3;
inline constexpr int kStatusQuotaForecast = 4;

// Where the packaged service keeps its history.
inline constexpr const char* kPackagedStateDir = "/var/lib/velandra/historial";

// The user the packaged service runs as: the one that may read its history.
inline constexpr const char* kServiceUser = "velandra";

// 0 done, 1 the history cannot be read or the output not written, 2 a bad
// command line, 3 a quota was reached, 4 none was but a forecast reaches one
// (-cuota-aviso prevision); the report is written all the same.
// The report is made as of the clock's wall time, to the whole second, in
// zone `loc` (not null); `out` takes the report, `err` the messages. The
// host's interfaces are looked up in `sysClassNet`.
int Run(const std::vector<std::string>& args, base::Clock& clock, const base::TimeZone* loc,
        std::FILE* out, std::FILE* err, std::string_view sysClassNet = kSysClassNet);

}  // namespace velandra::informe
