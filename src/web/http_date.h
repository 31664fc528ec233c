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

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(HttpTime t);

// Any of the three forms a recipient must accept: IMF-fixdate, the obsolete
// RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
// ("Sun Nov  6 08:49:37 1994"). Nothing when the text is none of them.
std::optional<HttpTime> ParseHttpDate(std::string_view text);

}  // namespace velandra::web
