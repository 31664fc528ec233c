#include "service/judged_time.h"

namespace velandra::service {

void JudgedTime::Set(const base::ClockReading& now, const Judgement& judged) {
  std::lock_guard lock(mu_);
  judged_ = true;
  wallTrusted_ = judged.Trusted == now.Wall;
  trustedOrigin_ = judged.Trusted - now.Mono;
  placeBy_ = judged.PlaceBy;
}

JudgedInstants JudgedTime::At(const base::ClockReading& now) const {
  std::lock_guard lock(mu_);
  if (!judged_) return {.Trusted = now.Wall, .Placed = now.Wall};
  return {.Trusted = wallTrusted_ ? now.Wall : trustedOrigin_ + now.Mono,
          .Placed = now.Wall + placeBy_};
}

}  // namespace velandra::service
