// HTTP-dates (RFC 9110, section 5.6.7) with whole-second resolution. They
// are kept in whole seconds, as they are written: years up to 9999 fit, where
// a nanosecond count would end in 2262.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velandra::web {

using HttpTime = std::chrono::sys_seconds;

// The instants a four-digit year can carry: 0000-01-01 00:00:00 to
// 9999-12-31 23:59:59. A file system may date a file far beyond either.
inline constexpr HttpTime kEarliestHttpTime{std::chrono::sys_days{std::chrono::year{0} / 1 / 1}};
inline constexpr HttpTime kLatestHttpTime{std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} +
                                          std::chrono::seconds(86399)};

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT". An instant outside the
// years 0000-9999 is written as the nearest one inside.
std::string FormatHttpDate(HttpTime t);

// Any of the three forms a recipient must accept: IMF-fixdate, the obsolete
// RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
// ("Sun Nov  6 08:49:37 1994"). Nothing when the text is none of them.
std::optional<HttpTime> ParseHttpDate(std::string_view text);

}  // namespace velandra::web
