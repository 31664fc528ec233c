// Escaping of values for where they stand in an HTML page.
#pragma once

#include <string>
#include <string_view>

namespace velandra::web {

// For HTML text and for double-quoted attribute values: & < > " ' become
// character references; NUL and bytes that are not UTF-8 become U+FFFD, so the
// page stays valid UTF-8 whatever bytes a file name holds.
std::string EscapeHtml(std::string_view text);

// Percent-encodes every byte but the unreserved ones (RFC 3986), so that the
// text stands as one path segment or fragment of a URL: no "/", "?", "#" or
// ":" can change what the URL means. The result still needs EscapeHtml inside
// an attribute (it never needs changing there, but that keeps the rule simple).
std::string EscapeUrlComponent(std::string_view text);

}  // namespace velandra::web
