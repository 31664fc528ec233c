// What follows a rendering pass besides its images: the figures learn the
// pass's instant and file bases, and the output directory gets an index.html
// of its own, so that a web server publishing the directory shows the page
// with the figures as of that pass (no live part: that needs the service's
// own server).
#pragma once

#include <vector>

#include "base/time.h"
#include "service/env.h"
#include "storage/records.h"

namespace velandra::service {

// After the pass of instant `when` that drew `drawn` has put its images in
// place; nothing without the service's figures.
void AfterPass(const Env& env, base::Time when, const std::vector<storage::Iface>& drawn);

}  // namespace velandra::service
