#include "web/text_route.h"

#include <memory>

#include "web/compression.h"

namespace velandra::web {

void TextAnswers::Answer(const Site& site, const Request& req, Response& res) {
  auto text = route_.Make(site, req);
  if (!text) {
    Fail(res, http::status::internal_server_error, route_.FailureMessage);
    return;
  }
  res.set(http::field::content_type, route_.ContentType);
  res.set(http::field::cache_control, route_.CacheControl);
  res.body().Clear();
  if (text->size() >= kSmallestCompressed) {
    res.set(http::field::vary, "Accept-Encoding");
    if (AcceptsGzip(req.Header)) {
      if (SharedText gzip = gzipped(*text)) {
        res.set(http::field::content_encoding, "gzip");
        res.body().AppendShared(std::move(gzip));
        return;
      }
    }
  }
  res.body().Append(std::move(*text));
}

SharedText TextAnswers::gzipped(const std::string& text) {
  SharedText kept;
  SharedText keptGzip;
  {
    std::lock_guard lock(mu_);
    kept = lastText_;
    keptGzip = lastGzip_;
  }
  // Compared outside the lock: the kept texts are never changed, only replaced.
  if (kept && *kept == text) return keptGzip;
  auto gzip = Gzip(text);
  if (!gzip) return nullptr;
  auto made = std::make_shared<const std::string>(std::move(*gzip));
  std::lock_guard lock(mu_);
  lastText_ = std::make_shared<const std::string>(text);
  lastGzip_ = made;
  return made;
}

}  // namespace velandra::web
