// Routing and answering of the requests: the router redirects paths that are
// not in canonical form, and `Serve` answers everything else.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "web/response.h"
#include "web/site.h"

namespace velandra::web {

// Reads the request target (origin form "/p?q" or absolute form
// "http://h/p?q") and decodes its path; nothing when the target is malformed.
std::optional<Request> ParseRequest(http::request_header<> header);

// The canonical form of a decoded path: one leading "/", no "." or ".."
// segments, no repeated slashes; a trailing slash is kept.
std::string CleanPath(std::string_view path);

using RequestHandler = std::function<void(Response&, const Request&)>;

// The router: a path that is not canonical gets a 307 to its clean form
// (the query kept); every other request goes to `Serve`.
RequestHandler Handler(const Site& site);

// The single entry point of every request that the router lets through.
void Serve(const Site& site, Response& res, const Request& req);

}  // namespace velandra::web
