// gzip for answers: whether the client takes it, and the compressed form of
// a text, made by ISA-L's igzip at its fastest level, where a page of a
// megabyte takes well under a millisecond and shrinks about fourteen times.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "web/response.h"

namespace velandra::web {

// Texts shorter than this go as they are: they fit in a segment or two, and
// compressing them would cost more than it saves.
inline constexpr size_t kSmallestCompressed = 2048;

// Whether the request's Accept-Encoding lets the answer be gzip (RFC 9110,
// section 12.5.3): "gzip" or "x-gzip" with a weight above zero, or else "*"
// with one. Without the field, or with gzip at weight zero, it does not.
bool AcceptsGzip(const http::request_header<>& header);

// The gzip file (RFC 1952) of `text`.
base::Result<std::string> Gzip(std::string_view text);

}  // namespace velandra::web
