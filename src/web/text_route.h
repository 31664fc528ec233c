// A document that the web view makes on request (the index page, and any
// other generated text): one row of the router's table, in handler.cpp, and
// the answers made from it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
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
  // Optional: a key of everything the text depends on, when that is far
  // cheaper to learn than the text itself. While it gives the key that the
  // kept text was made under, that text is answered again without Make;
  // nothing (or no Key at all) makes the text anew.
  std::optional<std::string> (*Key)(const Site& site, const Request& req) = nullptr;
};

// Answers a route's requests: the text with its content type and caching,
// gzip-compressed when the client takes it and the text is not small (with
// Vary: Accept-Encoding whenever it is not small, compressed or not). The
// last text made is kept with its compressed form, made when first asked
// for, so that a document that has not changed is compressed once rather
// than for every request. Safe for concurrent requests.
class TextAnswers {
 public:
  explicit TextAnswers(const TextRoute& route) : route_(route) {}

  void Answer(const Site& site, const Request& req, Response& res);

 private:
  struct Kept {
    std::optional<std::string> Key;
    SharedText Text;
    // Made when first asked for; under the lock.
    SharedText Gzip;
  };

  // The text for `req`: the kept one while its key holds, else made (and
  // kept) now; null when Make fails.
  std::shared_ptr<Kept> text(const Site& site, const Request& req);
  // The compressed form of `kept`'s text; null when it cannot be made.
  SharedText gzipOf(const std::shared_ptr<Kept>& kept);

  const TextRoute& route_;
  std::mutex mu_;
  std::shared_ptr<Kept> kept_;
};

}  // namespace velandra::web
