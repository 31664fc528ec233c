// The quoted text form shared by the log format and the quoted names in messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velandra::base {

// Between double quotes; `"` and `\` escaped; \n \t \r \a \b \f \v for those
// controls, \xHH for other control bytes and for each byte of invalid UTF-8,
// \uHHHH (or \UHHHHHHHH) for other non-printable characters; printable
// characters as they are.
std::string Quote(std::string_view text);

// Whether a log value must be quoted: empty, or holding a space, '=', '"', a
// control character, invalid UTF-8, or a non-printable or white-space
// character. A backslash alone does not force quoting.
bool NeedsQuoting(std::string_view text);

// The text bare when it may stand so, else Quote(text).
std::string QuoteIfNeeded(std::string_view text);

// Between double quotes as a label value of the Prometheus and OpenMetrics
// text formats: `\`, `"` and line feed escaped, each byte that starts no
// well-formed UTF-8 sequence as U+FFFD, everything else as it is.
std::string QuoteLabelValue(std::string_view text);

// "[a b c]": the "%v" form of a list of texts.
std::string FormatList(const std::vector<std::string>& items);

}  // namespace velandra::base
