// Routing and answering of the requests. The router checks the request's
// target and Host, redirects paths that are not in canonical form, refuses
// every method but GET and HEAD, finds the route (a document made on request
// or an image file) and gives a HEAD the header fields of its GET alone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "web/http_date.h"
#include "web/response.h"
#include "web/site.h"

namespace velandra::web {

// Reads the request target (origin form "/p?q" or absolute form
// "http://h/p?q") and decodes its path; nothing when the target is malformed.
std::optional<Request> ParseRequest(http::request_header<> header);

// The canonical form of a decoded path: one leading "/", no "." or ".."
// segments, no repeated slashes; a trailing slash is kept.
std::string CleanPath(std::string_view path);

// The methods answered: GET, and HEAD as GET without the content. Exact,
// case-sensitive names; every other method is refused with 405.
bool MethodAllowed(std::string_view method);

// Makes `res` the refusal of a method: 405 with Allow "GET, HEAD".
void RefuseMethod(Response& res);

// Makes `res` the answer to a HEAD: the header fields its GET would get,
// Content-Length included, and no content.
void AsHead(Response& res);

// Answers the request whose header is `header`, made at `now`, into `res`.
using RequestHandler =
    std::function<void(http::request_header<>&& header, HttpTime now, Response& res)>;

// The router over `site`, which must outlive it.
RequestHandler Handler(const Site& site);

}  // namespace velandra::web
