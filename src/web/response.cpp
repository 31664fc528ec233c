#include "web/response.h"

namespace velandra::web {

void Fail(Response& res, http::status status, std::string_view message) {
  res.result(status);
  res.erase(http::field::content_length);
  res.erase(http::field::content_range);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body().Clear();
  std::string body(message);
  body += '\n';
  res.body().Append(std::move(body));
}

}  // namespace velandra::web
