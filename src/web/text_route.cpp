/*
 * Answers a route's requests from the last text made, remaking it when its key no longer holds.
 * Answer obtains the text first, then its compressed form if the client accepts one. The mutex
 * guards the kept pointer and the Gzip field; making and compressing run outside it, so
 * simultaneous requests may repeat that work but do not wait for it.
 */
#include "web/text_route.h"

#include "web/compression.h"

namespace velandra::web {

void TextAnswers::Answer(const Site& site, const Request& req, Response& res) {
  const std::shared_ptr<Kept> kept = text(site, req);
  if (!kept) {
    Fail(res, http::status::internal_server_error, route_.FailureMessage);
    return;
  }
  res.set(http::field::content_type, route_.ContentType);
  res.set(http::field::cache_control, route_.CacheControl);
  res.body().Clear();
  if (kept->Text->size() >= kSmallestCompressed) {
    res.set(http::field::vary, "Accept-Encoding");
    if (AcceptsGzip(req.Header)) {
      // Without a compressed form the plain text is sent below.
      if (SharedText gzip = gzipOf(kept)) {
        res.set(http::field::content_encoding, "gzip");
        res.body().AppendShared(std::move(gzip));
        return;
      }
    }
  }
  res.body().AppendShared(kept->Text);
}

std::shared_ptr<TextAnswers::Kept> TextAnswers::text(const Site& site, const Request& req) {
  std::optional<std::string> key;
  if (route_.Key) key = route_.Key(site, req);
  std::shared_ptr<Kept> kept;
  {
    std::lock_guard lock(mu_);
    kept = kept_;
  }
  if (key && kept && kept->Key == key) return kept;
  auto made = route_.Make(site, req);
  if (!made) return nullptr;
  auto fresh = std::make_shared<Kept>();
  // The key was read before Make ran, so a change in between makes the next key differ and the
  // text is made again.
  fresh->Key = std::move(key);
  // Compared outside the lock: a kept text is never changed, only replaced.
  const bool same = kept && *kept->Text == *made;
  fresh->Text = same ? kept->Text : std::make_shared<const std::string>(std::move(*made));
  std::lock_guard lock(mu_);
  if (same) fresh->Gzip = kept->Gzip;
  kept_ = fresh;
  return fresh;
}

SharedText TextAnswers::gzipOf(const std::shared_ptr<Kept>& kept) {
  {
    std::lock_guard lock(mu_);
    if (kept->Gzip) return kept->Gzip;
  }
  auto gzip = Gzip(*kept->Text);
  if (!gzip) return nullptr;
  auto made = std::make_shared<const std::string>(std::move(*gzip));
  std::lock_guard lock(mu_);
  // Another request may have stored its form meanwhile; the first one stays.
  if (!kept->Gzip) kept->Gzip = made;
  return kept->Gzip;
}

}  // namespace velandra::web
