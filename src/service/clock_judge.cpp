#include "service/clock_judge.h"

#include <algorithm>

namespace velandra::service {
namespace {

constexpr base::Duration kStepSecond = std::chrono::seconds(1);

}  // namespace

base::Duration ClockJudge::off(base::Time origin) const {
  return std::chrono::abs(origin - *trusted_);
}

bool ClockJudge::atBound(base::Time frame) const { return off(frame) <= kSameSetting; }

void ClockJudge::keepEarlier(const Setting& s) {
  earlier_.push_back({s.From, s.To});
  if (earlier_.size() > kEarlierKept) earlier_.erase(earlier_.begin());
}

std::optional<ClockMove> ClockJudge::moveFor(const Setting& s, base::Duration by) const {
  // Samples of earlier settings end within their spans: where one of those
  // reaches into this setting's (a step back under a trusted clock), the
  // samples up to its end were stored before this setting began.
  base::Time from = s.From;
  for (const auto& [f, t] : earlier_) {
    if (f <= s.To && t >= from) from = t + base::Duration(1);
  }
  if (from > s.To) return std::nullopt;
  return ClockMove{.From = from, .To = s.To, .By = by};
}

// How far the samples of the untrusted setting left, placed in the frame
// whose origin is `leftFrame`, belong from where they are, now that the wall
// clock has stepped to `origin` (`trusted`: a setting trusted at once).
std::optional<base::Duration> ClockJudge::correction(base::Time leftFrame, base::Time origin,
                                                     bool trusted) const {
  std::optional<base::Duration> by;
  if (trusted) {
    by = origin - leftFrame;
  } else if (atBound(leftFrame)) {
    // Placed at a bound only the history gave: a wall past it may be right.
    if (!confirmed_ && origin > *trusted_ + kSameSetting) by = origin - leftFrame;
  } else if (off(origin) * 2 < off(leftFrame)) {
    // Only a step that brings the clock at least halfway back to the trusted
    // origin tells that the frame it left was the wrong one; behind the
    // bound, the bound is where the samples go.
    by = std::max(origin, *trusted_) - leftFrame;
  }
  if (by && std::chrono::abs(*by) <= kSameSetting) return std::nullopt;
  return by;
}

void ClockJudge::step(base::Time origin, const base::ClockReading& now, bool synchronized,
                      Judgement& j) {
  const Setting left = *setting_;
  const base::Time leftFrame = last_ + left.PlaceBy;
  Setting next{.Since = now.Mono, .Trusted = synchronized || off(origin) <= kSameSetting};
  std::optional<base::Duration> by;
  if (!left.Trusted) by = correction(leftFrame, origin, next.Trusted);
  base::Time frame = origin;
  bool merged = false;
  if (by) {
    // The samples of the setting left are moved into this one's frame, and
    // from then on belong to it.
    j.Move = moveFor(left, *by);
    if (!next.Trusted) frame = std::max(origin, *trusted_);
    merged = j.Move.has_value();
    if (merged) next.From = j.Move->From + *by;
  } else if (!next.Trusted && origin < leftFrame - kSameSetting) {
    // Behind the frame in use: the samples follow on in that frame.
    frame = leftFrame;
    if (!left.Trusted) {
      merged = true;
      next.From = left.From;
    }
  }
  if (!merged) keepEarlier(left);
  next.PlaceBy = frame - origin;
  const base::Time placed = now.Wall + next.PlaceBy;
  if (!merged) next.From = placed;
  next.To = placed;
  setting_ = next;
}

void ClockJudge::trust(Judgement& j) {
  setting_->Trusted = true;
  if (setting_->PlaceBy == base::Duration::zero()) return;
  // The kernel says the wall is right after all: what was placed later than
  // it goes back to the wall's times.
  const base::Duration by = -setting_->PlaceBy;
  j.Move = moveFor(*setting_, by);
  setting_->From += by;
  setting_->To += by;
  setting_->PlaceBy = base::Duration::zero();
}

Judgement ClockJudge::Observe(const base::ClockReading& now, bool synchronized) {
  const base::Time origin = now.Wall - now.Mono;
  Judgement j{};
  if (!setting_) {
    // What the history last saw pass is no later than now.
    trusted_ = newest_ == base::Time{} ? origin : newest_ - now.Mono;
    Setting first{.Since = now.Mono, .Trusted = synchronized || off(origin) <= kSameSetting};
    // The history keeps its steps in whole seconds: its newest one, and the
    // samples that ended there, lie within the second after. Samples placed
    // later than that by a run whose clock may have been right are followed
    // on from, as within a run.
    if (!first.Trusted && origin < *trusted_) {
      const base::Time after = std::max(newest_ + kStepSecond, newestEnd_);
      first.PlaceBy = after - now.Mono - origin;
    }
    first.From = first.To = now.Wall + first.PlaceBy;
    setting_ = first;
  } else if (std::chrono::abs(origin - last_) > kSameSetting) {
    step(origin, now, synchronized, j);
  }
  last_ = origin;
  if (!setting_->Trusted && (synchronized || (setting_->PlaceBy == base::Duration::zero() &&
                                              now.Mono - setting_->Since >= kTrustSettingAfter))) {
    trust(j);
  }
  setting_->To = std::max(setting_->To, now.Wall + setting_->PlaceBy);
  // A trusted clock carries the trusted origin along, slow drift included.
  if (setting_->Trusted) {
    trusted_ = origin;
    confirmed_ = true;
  }
  j.Trusted = setting_->Trusted ? now.Wall : *trusted_ + now.Mono;
  j.PlaceBy = setting_->PlaceBy;
  return j;
}

}  // namespace velandra::service
