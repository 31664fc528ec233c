// The index page's live part: a small inline script that asks /estado.json
// for the figures every sampling period while the page is shown, writes
// them in place, draws the last hour of each interface as a line, and
// reloads the images once a pass has replaced them.
#pragma once

#include <string>

#include "web/figures.h"

namespace velandra::web {

// Appends the script, set to `f`'s sampling period and latest pass.
void AppendLiveScript(std::string& page, const Figures& f);

}  // namespace velandra::web
