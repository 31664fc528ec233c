#include "service/retention_clock.h"

#include <algorithm>

namespace velandra::service {

base::Time RetentionClock::Observe(const base::ClockReading& now) {
  const base::Time origin = now.Wall - now.Mono;
  // An earlier origin is trusted at once: it can only delete less. Should it
  // come from a wrong clock, the correct one wins back after a day ahead.
  if (!origin_ || origin <= *origin_) {
    origin_ = origin;
    aheadSince_.reset();
    return now.Wall;
  }
  if (!aheadSince_) {
    aheadSince_ = now.Mono;
    aheadOrigin_ = origin;
  } else {
    aheadOrigin_ = std::min(aheadOrigin_, origin);
  }
  if (now.Mono - *aheadSince_ >= kTrustForwardStepAfter) {
    origin_ = aheadOrigin_;
    aheadSince_.reset();
  }
  return std::min(now.Wall, *origin_ + now.Mono);
}

}  // namespace velandra::service
