#include "service/clock_judge.h"

#include <algorithm>

namespace velandra::service {

base::Duration ClockJudge::off(base::Time origin) const {
  return std::chrono::abs(origin - *trusted_);
}

void ClockJudge::start(base::Time origin, const base::ClockReading& now, bool synchronized) {
  if (setting_) {
    earlier_.push_back({setting_->From, setting_->To});
    if (earlier_.size() > kEarlierKept) earlier_.erase(earlier_.begin());
  }
  setting_ = Setting{.Since = now.Mono,
                     .From = now.Wall,
                     .To = now.Wall,
                     .Trusted = synchronized || off(origin) <= kSameSetting};
}

std::optional<ClockMove> ClockJudge::moveFor(base::Duration by) const {
  // Samples of earlier settings end within their spans: where one of those
  // reaches into this setting's (a short step back), the samples up to its
  // end were stored before this setting began.
  base::Time from = setting_->From;
  for (const auto& [f, t] : earlier_) {
    if (f <= setting_->To && t >= from) from = t + base::Duration(1);
  }
  if (from > setting_->To) return std::nullopt;
  return ClockMove{.From = from, .To = setting_->To, .By = by};
}

Judgement ClockJudge::Observe(const base::ClockReading& now, bool synchronized) {
  const base::Time origin = now.Wall - now.Mono;
  Judgement j{};
  if (!setting_) {
    // What the history last saw pass is no later than now.
    trusted_ = newest_ == base::Time{} ? origin : newest_ - now.Mono;
    start(origin, now, synchronized);
  } else if (std::chrono::abs(origin - last_) > kSameSetting) {
    // Only a step that brings the clock at least halfway back to the trusted
    // origin tells that the setting it left was the wrong one.
    if (!setting_->Trusted && off(origin) * 2 < off(last_)) {
      j.Move = moveFor(origin - last_);
    }
    start(origin, now, synchronized);
  }
  last_ = origin;
  setting_->To = std::max(setting_->To, now.Wall);
  if (!setting_->Trusted && (synchronized || now.Mono - setting_->Since >= kTrustSettingAfter)) {
    setting_->Trusted = true;
  }
  // A trusted clock carries the trusted origin along, slow drift included.
  if (setting_->Trusted) trusted_ = origin;
  j.Trusted = setting_->Trusted ? now.Wall : std::min(now.Wall, *trusted_ + now.Mono);
  return j;
}

}  // namespace velandra::service
