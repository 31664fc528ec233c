// The /metrics document: the service's figures as the site's source gives
// them at this request, with the connection table's counts beside them.
#pragma once

#include <string>

#include "base/error.h"
#include "web/response.h"
#include "web/site.h"

namespace velandra::web {

// Fails when the site has no source of figures (a web view serving alone).
base::Result<std::string> MetricsPage(const Site& site, const Request& req);

}  // namespace velandra::web
