#include "web/index_page.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "outdir/names.h"
#include "traffic/view.h"
#include "web/dir_state.h"
#include "web/figure_texts.h"
#include "web/html.h"
#include "web/live_script.h"
#include "web/names.h"

namespace velandra::web {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool isRegularFile(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  // Some file systems do not report the type in the listing.
  struct stat st;
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode);
}

constexpr std::string_view kPageHead = R"(<!DOCTYPE html>
<html lang="es">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<link rel="icon" href="data:,">
)";

constexpr std::string_view kPageStyle = R"(<title>velandra</title>
<style>
body{font-family:sans-serif;background:#f4f4f1;color:#222;margin:0 auto;padding:12px 16px;max-width:1240px}
h1{font-size:1.4em;overflow-wrap:anywhere}
h2{font-size:1.2em;margin:1.8em 0 .4em;overflow-wrap:anywhere}
a{color:#0b57a4}
nav{display:flex;flex-wrap:wrap;gap:.35em 1em;margin:.5em 0}
nav a{overflow-wrap:anywhere}
summary{cursor:pointer}
.cifras{display:grid;grid-template-columns:repeat(auto-fit,minmax(9.5em,1fr));gap:.5em 1.2em;margin:.3em 0}
.cifras div{min-width:0}
.cifras dt{font-size:.85em;color:#555}
.cifras dd{margin:0;font-size:1.25em;font-weight:700;font-variant-numeric:tabular-nums;overflow-wrap:anywhere}
.cifras dd.det{font-size:.8em;font-weight:normal;color:#555}
.cuando{font-size:.85em;color:#555;margin:.2em 0}
svg.vivo{display:block;width:100%;height:48px;margin:4px 0}
img{max-width:100%;height:auto;display:block;margin:8px 0;border:1px solid #ccc;background:#fff}
@media (prefers-color-scheme:dark){body{background:#17181a;color:#ddd}a{color:#8ab4f8}.cifras dt,.cifras dd.det,.cuando{color:#aaa}img{border-color:#444}}
</style>
</head>
<body>
)";

// Above this many interfaces the list starts folded.
constexpr size_t kOpenList = 24;

// What each view's image shows, after the interface's name.
constexpr std::array<std::string_view, traffic::kViewCount> kViewAlt{
    "tráfico de las últimas 24 horas",
    "tráfico de los últimos 30 días",
    "tráfico de los últimos 365 días",
};

// The page is built on every request; appending its pieces costs a fraction
// of formatting them.
void append(std::string& page, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) page += piece;
}

// The texts are made of digits, units and fixed words: nothing in them to escape.
void renderFigures(std::string& page, const IfaceFigures* f, const Figures& all, base::Time now) {
  const FigureTexts t = TextsOf(f, all, now);
  append(page, {"<dl class=\"cifras\">\n<div><dt>RX ahora</dt><dd class=\"rx\">", t.RX,
                "</dd></div>\n<div><dt>TX ahora</dt><dd class=\"tx\">", t.TX, "</dd></div>\n"});
  if (f != nullptr) {
    append(page, {"<div><dt>Hoy</dt><dd class=\"hoy\">", t.Today, "</dd><dd class=\"det hoyd\">",
                  t.TodayDetail, "</dd></div>\n<div><dt>Este mes</dt><dd class=\"mes\">", t.Month,
                  "</dd><dd class=\"det mesd\">", t.MonthDetail, "</dd></div>\n"});
  }
  append(page, {"</dl>\n<p class=\"cuando\">", t.When, "</p>\n"});
}

void renderGroup(std::string& page, const IfaceImgs& group, const PageOptions& opts) {
  const std::string name = EscapeHtml(group.Name);
  append(page, {"<section data-base=\"", name, "\">\n<h2 id=\"", name, "\">", name, "</h2>\n"});
  if (opts.Figures != nullptr) {
    renderFigures(page, opts.Figures->ByFileBase(group.Name), *opts.Figures, opts.Now);
  }
  static const std::string kWidth = std::to_string(traffic::kGraphWidth);
  static const std::string kHeight = std::to_string(traffic::kGraphHeight);
  for (const std::string& image : group.Images) {
    const std::string url = EscapeHtml(EscapeUrlComponent(image));
    const auto view = outdir::ViewOfImage(image);
    const std::string_view shows = view ? kViewAlt[*view] : "gráfica de tráfico";
    append(page, {"<a href=\"", url, "\"><img src=\"", url, "\" width=\"", kWidth, "\" height=\"",
                  kHeight, "\" alt=\"", name, ": ", shows, "\" loading=\"lazy\"></a>\n"});
  }
  page += "</section>\n";
}

std::string hostName() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "";
  return std::string(buf.data());
}

}  // namespace

base::Result<std::vector<IfaceImgs>> ListImages(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return base::Fail(base::PathError("open", dir, errno));

  // Keyed by base; std::map keeps them in byte order (char_traits compares as unsigned).
  std::map<std::string, std::array<std::string, traffic::kViewCount>> slots;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(d.get());
    if (!entry) {
      if (errno != 0) return base::Fail(base::PathError("readdirent", dir, errno));
      break;
    }
    const std::string_view name(entry->d_name);
    if (name.starts_with('.') || !isRegularFile(d.get(), *entry)) continue;
    const auto view = outdir::ViewOfImage(name);
    if (!view) continue;
    // A name that serving refuses (a backslash in it) would only be a broken link.
    if (name.find('\\') != std::string_view::npos) continue;
    const std::string base(
        name.substr(0, name.size() - outdir::ImageEnding(traffic::Views()[*view]).size()));
    slots[base][*view] = std::string(name);
  }

  std::vector<IfaceImgs> groups;
  groups.reserve(slots.size());
  for (auto& [base, images] : slots) {
    IfaceImgs group{base, {}};
    for (std::string& image : images) {
      if (!image.empty()) group.Images.push_back(std::move(image));
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

std::string RenderPage(const std::vector<IfaceImgs>& groups, std::string_view host,
                       int64_t refreshSeconds) {
  return RenderPage(groups, host, PageOptions{.RefreshSeconds = refreshSeconds});
}

std::string RenderPage(const std::vector<IfaceImgs>& groups, std::string_view host,
                       const PageOptions& opts) {
  const bool live = opts.Live && opts.Figures != nullptr;
  std::string page;
  // About what a group takes, so that the page grows once or twice at most.
  page.reserve(4096 + groups.size() * (opts.Figures != nullptr ? 1536 : 768));
  page += kPageHead;
  if (opts.RefreshSeconds > 0) {
    // The live part keeps a page with scripts up to date without reloading it.
    const std::string meta =
        fmt::format("<meta http-equiv=\"refresh\" content=\"{}\">", opts.RefreshSeconds);
    page += live ? "<noscript>" + meta + "</noscript>\n" : meta + "\n";
  }
  page += kPageStyle;
  page += fmt::format("<h1>Tráfico de red — {}</h1>\n", EscapeHtml(host));
  if (!groups.empty()) {
    page += fmt::format("<details{}><summary>Interfaces ({})</summary>\n<nav>\n",
                        groups.size() <= kOpenList ? " open" : "", groups.size());
    for (const IfaceImgs& group : groups) {
      append(page, {"<a href=\"#", EscapeHtml(EscapeUrlComponent(group.Name)), "\">",
                    EscapeHtml(group.Name), "</a>\n"});
    }
    page += "</nav>\n</details>\n";
  }
  for (const IfaceImgs& group : groups) renderGroup(page, group, opts);
  if (groups.empty()) page += "<p>Aún no hay gráficas.</p>\n";
  if (live) AppendLiveScript(page, *opts.Figures);
  page += "</body>\n</html>\n";
  return page;
}

std::optional<std::string> IndexKey(const Site& site, const Request& req) {
  auto listing = ListingKey(site.Dir);
  if (!listing) return std::nullopt;
  std::string key = *listing + '\n' + hostName();
  if (site.Figures) {
    // Figures change with every board published, and how they read (no
    // recent data) with the time: the page is made at most once a second.
    const auto figures = site.Figures->Get();
    key += fmt::format("\n{}:{}:{}:{}", static_cast<const void*>(figures.get()),
                       figures ? base::UnixNanos(figures->AsOf) : 0,
                       figures ? base::UnixNanos(figures->LastPass) : 0,
                       req.Now.time_since_epoch().count());
  }
  return key;
}

base::Result<std::string> IndexPage(const Site& site, const Request& req) {
  auto groups = ListImages(site.Dir);
  if (!groups) return base::Fail(groups.error());
  const std::shared_ptr<const Figures> figures = site.Figures ? site.Figures->Get() : nullptr;
  return RenderPage(
      *groups, hostName(),
      PageOptions{
          .RefreshSeconds = std::chrono::duration_cast<std::chrono::seconds>(site.Refresh).count(),
          .Figures = figures.get(),
          .Now = req.Now,
          .Live = true});
}

}  // namespace velandra::web
