// HTTP-dates (RFC 9110, section 5.6.7) with whole-second resolution.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace velandra::web {

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"; the fraction of a second is cut off.
std::string formatHttpDate(base::Time t);

// Any of the three forms a recipient must accept: IMF-fixdate, the obsolete
// RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
// ("Sun Nov  6 08:49:37 1994"). Nothing when the text is none of them.
std::optional<base::Time> parseHttpDate(std::string_view text);

}  // namespace velandra::web
