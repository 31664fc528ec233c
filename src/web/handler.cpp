#include "web/handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/scheme.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/path.h"
#include "web/html.h"
#include "web/index_page.h"
#include "web/metrics_page.h"
#include "web/metrics_text.h"
#include "web/names.h"
#include "web/opened_files.h"
#include "web/static_file.h"
#include "web/status_json.h"
#include "web/text_route.h"

namespace velandra::web {
namespace {

constexpr std::string_view kNotFound = "404 page not found";

// In whole seconds, as HTTP dates go: a file dated past 2262 has no
// nanosecond count, and must still be served.
HttpTime modificationTime(const struct stat& st) {
  return HttpTime(std::chrono::seconds(st.st_mtim.tv_sec));
}

// Opens only regular files: O_NONBLOCK keeps a FIFO named like an image from
// holding a server thread, and the type is checked on the opened file itself.
std::optional<FileFacts> openRegular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  auto file = std::make_shared<const OpenFile>(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  NoteOpened(path, st);
  return FileFacts{std::move(file), static_cast<uint64_t>(st.st_size), modificationTime(st)};
}

bool isConditional(const http::request_header<>& header) {
  for (const auto field : {http::field::if_modified_since, http::field::if_none_match,
                           http::field::if_match, http::field::if_unmodified_since}) {
    if (header.find(field) != header.end()) return true;
  }
  return false;
}

// The facts of a file that the request's conditions answer by themselves (a
// revalidation of an unchanged image, mostly), from one stat of its path:
// only for a version of the file seen to open, so that the answer is the one
// an open would have led to. Nothing sends the caller to open the file.
std::optional<FileFacts> decidedUnopened(const std::string& path, const Request& req) {
  if (!isConditional(req.Header)) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !StillOpens(path, st)) {
    return std::nullopt;
  }
  FileFacts facts{nullptr, static_cast<uint64_t>(st.st_size), modificationTime(st)};
  if (!DecidedByConditions(req, facts.Modified, req.Now)) return std::nullopt;
  return facts;
}

void redirect(Response& res, const Request& req, std::string_view clean) {
  // Percent-encoded: a decoded backslash or question mark must not change what the target means.
  std::string target = boost::urls::encode(clean, boost::urls::pchars + '/');
  if (req.Query) target += "?" + *req.Query;
  res.result(http::status::temporary_redirect);
  res.set(http::field::location, target);
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.body().Append(fmt::format("<a href=\"{}\">Redirección temporal</a>.\n", EscapeHtml(target)));
}

// Clients send bytes that RFC 3986 leaves out of URLs (UTF-8 names, "\",
// "#"); they are taken as the bytes they are, percent-encoded, so that the
// checks on the decoded path see them. Control bytes make the target malformed.
std::optional<std::string> encodeLoose(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kOutside = "\\\"<>^`{|}#";
  std::string out;
  out.reserve(target.size());
  for (char c : target) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return std::nullopt;
    if (b >= 0x80 || kOutside.find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// The documents made on request, one row each. A new one (a state in JSON,
// metrics) is one more row here: its path, content type, caching, the
// function that makes its text, the text of its 500, and optionally a key of
// what the text depends on, so that it is made only when that changes. The
// router gives it HEAD and compression, and the connections their limits,
// fair share and one answer in flight, as to every route.
constexpr TextRoute kTextRoutes[] = {
    {"/", "text/html; charset=utf-8", "no-cache", IndexPage, "directorio no disponible", IndexKey},
    {"/index.html", "text/html; charset=utf-8", "no-cache", IndexPage, "directorio no disponible",
     IndexKey},
    {"/estado.json", "application/json", "no-store", StatusDocument, "cifras no disponibles"},
    {"/metrics", kMetricsContentType, "no-store", MetricsPage, "métricas no disponibles"},
};

void serveImage(const Site& site, Response& res, const Request& req) {
  const auto name = CleanName(req.Path);
  if (!name) {
    Fail(res, http::status::not_found, kNotFound);
    return;
  }
  const std::string path = InDir(site.Dir, *name);
  auto facts = decidedUnopened(path, req);
  if (!facts) facts = openRegular(path);
  if (!facts) {
    Fail(res, http::status::not_found, kNotFound);
    return;
  }
  res.set(http::field::content_type, "image/png");
  res.set(http::field::cache_control, "no-cache");
  ServeFile(req, res, *facts, "image/png", req.Now);
}

class Router {
 public:
  explicit Router(const Site& site) : site_(site) {
    for (const TextRoute& route : kTextRoutes)
      texts_.push_back(std::make_unique<TextAnswers>(route));
  }

  void Answer(http::request_header<>&& header, HttpTime now, Response& res) {
    const bool head = header.method_string() == "HEAD";
    route(std::move(header), now, res);
    if (head) AsHead(res);
  }

 private:
  void route(http::request_header<>&& header, HttpTime now, Response& res) {
    // HTTP/1.1 asks for exactly one Host field.
    const auto hosts = header.count(http::field::host);
    const bool allowed = MethodAllowed(header.method_string());
    std::optional<Request> req;
    if (header.version() < 11 || hosts == 1) req = ParseRequest(std::move(header));
    if (!req) {
      // "CONNECT host:443" and "OPTIONS *" are refused for their method, not their target.
      if (hosts == 1 && !allowed) return RefuseMethod(res);
      return Fail(res, http::status::bad_request, "petición mal formada");
    }
    req->Now = now;
    const std::string clean = CleanPath(req->Path);
    if (clean != req->Path) return redirect(res, *req, clean);
    serve(*req, res);
  }

  // Every request that is let through, after the redirect of paths that are not canonical.
  void serve(const Request& req, Response& res) {
    if (!MethodAllowed(req.Header.method_string())) return RefuseMethod(res);
    res.set("X-Content-Type-Options", "nosniff");
    for (size_t i = 0; i < std::size(kTextRoutes); ++i) {
      if (req.Path == kTextRoutes[i].Path) return texts_[i]->Answer(site_, req, res);
    }
    serveImage(site_, res, req);
  }

  const Site& site_;
  // One for each row of kTextRoutes, in its order.
  std::vector<std::unique_ptr<TextAnswers>> texts_;
};

}  // namespace

std::optional<Request> ParseRequest(http::request_header<> header) {
  const auto target = encodeLoose(header.target());
  if (!target) return std::nullopt;
  std::optional<Request> req;
  auto parsed = target->starts_with('/') ? boost::urls::parse_origin_form(*target)
                                         : boost::urls::parse_absolute_uri(*target);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view url = *parsed;
  // The absolute form is for http URLs; "host:443" or "mailto:x" name no path here.
  const auto scheme = url.scheme_id();
  if (url.has_scheme() && (!url.has_authority() || (scheme != boost::urls::scheme::http &&
                                                    scheme != boost::urls::scheme::https))) {
    return std::nullopt;
  }
  req.emplace();
  req->Path = url.path();
  if (url.has_query()) req->Query = std::string(url.encoded_query());
  req->Header = std::move(header);
  return req;
}

std::string CleanPath(std::string_view path) {
  std::string clean = base::CleanPath("/" + std::string(path));
  if (path.ends_with('/') && clean != "/") clean += '/';
  return clean;
}

bool MethodAllowed(std::string_view method) { return method == "GET" || method == "HEAD"; }

void RefuseMethod(Response& res) {
  res.set(http::field::allow, "GET, HEAD");
  Fail(res, http::status::method_not_allowed, "método no permitido");
}

void AsHead(Response& res) {
  if (res.find(http::field::content_length) == res.end()) res.content_length(res.body().Size());
  res.body().Clear();
}

RequestHandler Handler(const Site& site) {
  return [router = std::make_shared<Router>(site)](http::request_header<>&& header, HttpTime now,
                                                   Response& res) {
    router->Answer(std::move(header), now, res);
  };
}

}  // namespace velandra::web
