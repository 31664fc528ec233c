// What the request handlers read while serving: the directory, the index
// page's reload period and the log. Fixed before the first request, so the
// event loops share it without a lock.
#pragma once

#include <string>

#include "base/logger.h"
#include "base/time.h"

namespace velandra::web {

struct Site {
  // Directory whose images are listed and served; empty is the working directory.
  std::string Dir;
  // The index page's reload period; below one second the page does not reload.
  base::Duration Refresh{};
  // Never null.
  base::LoggerPtr Log;
};

}  // namespace velandra::web
