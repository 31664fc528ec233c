// The whole program but its process: options, reading, formats, output and
// the exit status, with the clock, the zone and the streams handed in.
//
//   int status = informe::Run(args, {.Now = now, .Zone = base::HostZone(),
//                                    .Out = stdout, .Err = stderr});
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace date {
class time_zone;
}

namespace velandra::informe {

inline constexpr int kStatusOK = 0;
inline constexpr int kStatusFailed = 1;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusQuota = 3;

// The user the packaged service runs as: the one that may read its history.
inline constexpr const char* kServiceUser = "velandra";

struct Env {
  // Unix seconds.
  int64_t Now = 0;
  const date::time_zone* Zone = nullptr;
  std::FILE* Out = nullptr;
  std::FILE* Err = nullptr;
};

// 0 done, 1 the history cannot be read or the output not written, 2 a bad
// command line, 3 a quota was reached (the report is written all the same).
int Run(const std::vector<std::string>& args, const Env& env);

}  // namespace velandra::informe
