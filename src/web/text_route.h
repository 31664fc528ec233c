// A document that the web view makes on request (the index page, and any
// other generated text): one row of the router's table, in handler.cpp.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "web/response.h"
#include "web/site.h"

namespace velandra::web {

struct TextRoute {
  // The decoded request path it answers, exactly.
  std::string_view Path;
  std::string_view ContentType;
  std::string_view CacheControl;
  // Makes the document's text. It runs on the connections' threads, at the
  // same time for different requests; what it reads of `site` must allow that.
  base::Result<std::string> (*Make)(const Site& site, const Request& req);
  // The text of the 500 answered when Make fails.
  std::string_view FailureMessage;
};

}  // namespace velandra::web
