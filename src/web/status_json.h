// The live document /estado.json: the service (start, sampling period, latest
// pass, the instant the totals are as of) and per interface its presence,
// latest step, the rate of each direction (null when distrusted or not
// recent), today's and this month's totals with their coverage, the last
// hour a point a minute, and the texts the page shows for all of it.
//
//   std::string doc = web::StatusJSON(*board.Get(), now);
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "web/figures.h"
#include "web/response.h"
#include "web/site.h"

namespace velandra::web {

// The document for `f` at `now`.
std::string StatusJSON(const Figures& f, base::Time now);

// The document of `site`'s figures; fails while the service has published none.
base::Result<std::string> StatusDocument(const Site& site, const Request& req);

// `text` as a JSON string, quotes included: valid UTF-8 whatever its bytes,
// with "<", ">" and "&" escaped too, so that it can stand inside a page.
void AppendJSONString(std::string& out, std::string_view text);

}  // namespace velandra::web
