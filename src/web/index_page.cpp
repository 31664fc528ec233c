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
#include "web/html.h"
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
)";

constexpr std::string_view kPageStyle = R"(<title>velandra</title>
<style>
body{font-family:sans-serif;background:#f4f4f1;color:#222;margin:16px}
h1{font-size:1.4em}
h2{font-size:1.1em;margin-top:2em}
img{max-width:100%;height:auto;display:block;margin:8px 0;border:1px solid #ccc;background:#fff}
nav a{margin-right:1em}
</style>
</head>
<body>
)";

// The page is built on every request; appending its pieces costs a fraction
// of formatting them.
void append(std::string& page, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) page += piece;
}

void renderGroup(std::string& page, const IfaceImgs& group) {
  const std::string name = EscapeHtml(group.Name);
  append(page, {"<h2 id=\"", name, "\">", name, "</h2>\n"});
  for (const std::string& image : group.Images) {
    const std::string url = EscapeHtml(EscapeUrlComponent(image));
    append(page, {"<a href=\"", url, "\"><img src=\"", url, "\" alt=\"", EscapeHtml(image),
                  "\" loading=\"lazy\"></a>\n"});
  }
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
  std::string page;
  // About what a group takes, so that the page grows once or twice at most.
  page.reserve(1024 + groups.size() * 512);
  page += kPageHead;
  if (refreshSeconds > 0) {
    page += fmt::format("<meta http-equiv=\"refresh\" content=\"{}\">\n", refreshSeconds);
  }
  page += kPageStyle;
  page += fmt::format("<h1>Tráfico de red — {}</h1>\n<nav>", EscapeHtml(host));
  for (const IfaceImgs& group : groups) {
    append(page, {"<a href=\"#", EscapeHtml(EscapeUrlComponent(group.Name)), "\">",
                  EscapeHtml(group.Name), "</a>"});
  }
  page += "</nav>\n";
  for (const IfaceImgs& group : groups) renderGroup(page, group);
  if (groups.empty()) page += "<p>Aún no hay gráficas.</p>\n";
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

base::Result<std::string> IndexPage(const Site& site, const Request&) {
  auto groups = ListImages(site.Dir);
  if (!groups) return base::Fail(groups.error());
  const int64_t refresh = std::chrono::duration_cast<std::chrono::seconds>(site.Refresh).count();
  return RenderPage(*groups, hostName(), refresh);
}

}  // namespace velandra::web
