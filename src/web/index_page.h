// The index page: every interface's graph images, grouped by interface, with
// its figures (rates now, today's and this month's totals) above them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "web/figures.h"
#include "web/response.h"
#include "web/site.h"

namespace velandra::web {

// One interface's entry on the page.
struct IfaceImgs {
  // The file base shared by the interface's images.
  std::string Name;
  // The image file names present, in view order.
  std::vector<std::string> Images;
};

// The groups of the images in `dir`, sorted by Name in byte order. Only regular
// files count (links are not followed), and none whose name begins with ".".
base::Result<std::vector<IfaceImgs>> ListImages(const std::string& dir);

// What the page shows besides the graphs.
struct PageOptions {
  // The reload period of a page without scripts; <= 0 gives no reload.
  int64_t RefreshSeconds = 0;
  // The figures above each interface's graphs; null shows the graphs alone.
  const web::Figures* Figures = nullptr;
  // The instant the figures are judged at (their staleness).
  base::Time Now{};
  // With the script that keeps the figures and the images up to date from
  // /estado.json; the meta reload is then only for a browser without scripts.
  bool Live = false;
};

// The page for `groups`.
std::string RenderPage(const std::vector<IfaceImgs>& groups, std::string_view host,
                       const PageOptions& opts);

// The graphs alone; `refreshSeconds` <= 0 gives no reload.
std::string RenderPage(const std::vector<IfaceImgs>& groups, std::string_view host,
                       int64_t refreshSeconds);

// The index page of `site.Dir`; fails when the directory cannot be listed.
base::Result<std::string> IndexPage(const Site& site, const Request& req);

// A key of everything the page shows (the directory's listing, the host's
// name, the figures and the second they are judged at), so that the page is
// made again only when it changes; nothing when it cannot be known cheaply.
// Whatever else the page comes to show belongs in it.
std::optional<std::string> IndexKey(const Site& site, const Request& req);

}  // namespace velandra::web
