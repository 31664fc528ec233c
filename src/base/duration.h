// The duration notation: "1h30m", "1.5s", "250ms", "0".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace velandra::base {

// An optional sign, then one or more decimal numbers (with optional fraction)
// each followed by a unit: ns, us, µs (U+00B5 or U+03BC), ms, s, m, h. A lone
// "0" needs no unit. Values beyond the range of Duration (about 292 years) fail.
Result<Duration> ParseDuration(std::string_view text);

// 1h0m0s, 5m0s, 1m30s, 1.5s; below a second 500ms, 1.5µs, 7ns; zero is 0s.
std::string FormatDuration(Duration d);

}  // namespace velandra::base
