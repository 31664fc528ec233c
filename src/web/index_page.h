// The index page: every interface's graph images, grouped by interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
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

// The page for `groups`; `refreshSeconds` <= 0 gives no reload.
std::string RenderPage(const std::vector<IfaceImgs>& groups, std::string_view host,
                       int64_t refreshSeconds);

// The index page of `site.Dir`; fails when the directory cannot be listed.
base::Result<std::string> IndexPage(const Site& site, const Request& req);

}  // namespace velandra::web
