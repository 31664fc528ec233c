// The request and response forms that the handlers exchange with the server.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "web/content.h"
#include "web/http_date.h"

namespace velandra::web {

namespace http = boost::beast::http;

// A request as the handlers see it: the header (bodies are read and dropped),
// the decoded URL path and the time of the answer.
struct Request {
  http::request_header<> Header;
  // Percent-decoded: "%2F" is a slash here.
  std::string Path;
  // The raw query after "?", when the target had one.
  std::optional<std::string> Query;
  // When the answer is made, from the site's clock; its Date says the same.
  HttpTime Now;
};

// Version, Date, Connection and the HEAD rule are the server's part; a handler
// sets status, its header fields and the content.
using Response = http::response<ContentBody>;

// Turns `res` into the error response `status` with the body `message` + "\n",
// as text, never sniffed; header fields set before, other than the length, stay.
void Fail(Response& res, http::status status, std::string_view message);

}  // namespace velandra::web
