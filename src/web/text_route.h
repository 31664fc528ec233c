// A document that the web view makes on request (the index page, and any
// other generated text): one row of the router's table, in handler.cpp, and
// the answers made from it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "web/content.h"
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

// Answers a route's requests: the text with its content type and caching,
// gzip-compressed when the client takes it and the text is not small (with
// Vary: Accept-Encoding whenever it is not small, compressed or not). The
// compressed form of the last text made is kept, so a document that has not
// changed since is compressed once rather than for every request. Safe for
// concurrent requests.
class TextAnswers {
 public:
  explicit TextAnswers(const TextRoute& route) : route_(route) {}

  void Answer(const Site& site, const Request& req, Response& res);

 private:
  // The gzip form of `text`, made now or kept from before; null when it
  // cannot be made.
  SharedText gzipped(const std::string& text);

  const TextRoute& route_;
  std::mutex mu_;
  SharedText lastText_;
  SharedText lastGzip_;
};

}  // namespace velandra::web
