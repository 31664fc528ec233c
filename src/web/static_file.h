// The answer for one open regular file, as HTTP/1.1 defines it: validators,
// conditional requests and byte ranges (RFC 9110, sections 8.8, 13 and 14).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "web/content.h"
#include "web/http_date.h"
#include "web/response.h"

namespace velandra::web {

struct FileFacts {
  std::shared_ptr<const OpenFile> File;
  uint64_t Size = 0;
  // The file's modification time, its fraction cut off.
  HttpTime Modified;
};

// Sets Last-Modified and Accept-Ranges, then answers 200 with the whole file,
// 206 with one range or a multipart/byteranges of several, 304 when the
// client's copy is current, 412 when a precondition fails and 416 when no
// requested range can be served. Only GET asks for ranges; a HEAD answers as
// its GET without a Range would. Many ranges, or ranges that overlap or come
// out of order, get the whole file instead. `now` caps Last-Modified at the
// time of the answer. The caller sets Content-Type and the other fields beforehand.
void ServeFile(const Request& req, Response& res, const FileFacts& facts,
               std::string_view contentType, HttpTime now);

// Whether the request's conditions alone decide what ServeFile answers for a
// file modified at `modified` (a 304 or a 412): then the answer needs no
// content, and ServeFile may be given facts without an open file.
bool DecidedByConditions(const Request& req, HttpTime modified, HttpTime now);

// The most ranges answered as parts; more are answered with the whole file.
inline constexpr size_t kMostRanges = 16;

// What a Range header asks of a representation of `size` bytes.
struct RangeIgnored {};        // not a valid bytes range set: answer the whole
struct RangeUnsatisfiable {};  // valid, but no range overlaps the content
using RangeRequest = std::variant<RangeIgnored, RangeUnsatisfiable, std::vector<FileRange>>;

RangeRequest ParseRange(std::string_view value, uint64_t size);

}  // namespace velandra::web
