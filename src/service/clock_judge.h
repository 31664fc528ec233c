// The service's judge of time: the instant that the service ages its history
// by and stamps its steps with, and where the samples of a step are placed,
// judged from the wall clock, the monotonic clock and the history.
//
// Between readings both clocks advance together, so the wall instant of
// monotonic zero (the origin) stays put; a wall clock set wrong, or put
// right, moves it. The history knows a time that has passed: the newest step
// it stored (Store::NewestSeen). That step plus the monotonic time elapsed
// since is a lower bound of the true time: the bound, or the trusted origin
// once a setting of this run has been trusted. A setting of the wall clock
// is trusted when the kernel reports the clock synchronized, when it agrees
// with the trusted origin, or once it has held for a day ahead of it. The
// step is stamped, and history aged, by the wall under a trusted setting and
// by the bound under any other, so that a clock a year ahead at boot deletes
// nothing a correct one keeps.
//
// Where samples go, by the setting they are measured under:
//   - trusted, or ahead of the bound: at the wall's times. A clock ahead may
//     be right (the history cannot tell a long stop from a wrong clock);
//   - behind the times the samples before it were placed at (always so when
//     behind the bound): the wall is known wrong there, and its samples
//     follow on from the ones before, placed by the monotonic clock in the
//     frame those were placed in (at start: after the history's newest step,
//     or its newest sample when a clock that may have been right placed that
//     later). Nothing lands on stored history, and the placing is no earlier
//     than the truth allows.
// When the wall clock steps to a setting that says better where the samples
// of the setting it left belong (trusted; at least halfway back towards the
// trusted origin from a frame ahead of it; at or past a bound that nothing in
// this run has confirmed, from a frame placed at it), they are moved by the
// difference of the two frames (Move). A setting behind the frame it follows
// is never trusted by time alone: a clock that is never put right keeps its
// samples placed by the monotonic clock after the history, none lost.
//
//   ClockJudge judge(store.NewestSeen());
//   Judgement j = judge.Observe(d.Clock->Now(), d.Clock->Synchronized());  // at every tick
//   if (j.Move) store.Shift(ctx, j.Trusted, bootID, j.Move->From, j.Move->To, j.Move->By);
//   for (auto& iv : intervals) iv.Start += j.PlaceBy, iv.End += j.PlaceBy;
//   store.Commit(ctx, j.Trusted, names, intervals);
#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/time.h"

namespace velandra::service {

// Readings whose origins differ by no more than this are one setting of the
// wall clock: the sampler's own tolerance for a short span.
inline constexpr base::Duration kSameSetting = std::chrono::seconds(2);
// A setting ahead of the trusted origin that holds this long is trusted,
// synchronized or not: a clock set wrong for less deletes nothing that a
// correct one keeps, and a correct clock that the history cannot confirm
// ages history at most a day late.
inline constexpr base::Duration kTrustSettingAfter = std::chrono::hours(24);

// Samples of this boot that end within [From, To] were placed by a frame
// that has since been found wrong by By.
struct ClockMove {
  base::Time From;
  base::Time To;
  base::Duration By;
};

struct Judgement {
  // The instant to age history by and to stamp the step with: the wall, or
  // where the monotonic clock puts the trusted origin.
  base::Time Trusted;
  // How much later than the wall the samples measured at this reading are
  // placed: zero unless the wall is behind the frame in use.
  base::Duration PlaceBy{};
  // Set at the reading where samples already stored are found misplaced.
  std::optional<ClockMove> Move;

  // Where the reading itself is placed: the instant a pass draws as now.
  base::Time Placed(const base::ClockReading& now) const { return now.Wall + PlaceBy; }
};

class ClockJudge {
 public:
  // `newest`: the newest instant the history knows to have passed; the zero
  // instant when it knows none, and the first reading is then trusted.
  // `newestEnd`: the end of the newest sample stored, which may lie past it,
  // placed by a clock that nothing confirmed and nothing has shown wrong.
  explicit ClockJudge(base::Time newest = base::Time{}, base::Time newestEnd = base::Time{})
      : newest_(newest), newestEnd_(newestEnd) {}

  // One reading of the clock, at every tick; `synchronized` is what the
  // kernel says of the wall clock at that reading.
  Judgement Observe(const base::ClockReading& now, bool synchronized);

 private:
  struct Setting {
    // The monotonic time of its first reading; the span of placed times in
    // which the samples stored under it end.
    base::Duration Since{};
    base::Time From{};
    base::Time To{};
    // What its readings are placed later than the wall by.
    base::Duration PlaceBy{};
    bool Trusted = false;
  };

  void step(base::Time origin, const base::ClockReading& now, bool synchronized, Judgement& j);
  void trust(Judgement& j);
  std::optional<base::Duration> correction(base::Time leftFrame, base::Time origin,
                                           bool trusted) const;
  base::Duration off(base::Time origin) const;
  bool atBound(base::Time frame) const;
  std::optional<ClockMove> moveFor(const Setting& s, base::Duration by) const;
  void keepEarlier(const Setting& s);

  base::Time newest_;
  base::Time newestEnd_;
  // The origin that history is aged by while the wall clock is not trusted.
  std::optional<base::Time> trusted_;
  // Whether a setting of this run was trusted: the trusted origin is then
  // more than a lower bound.
  bool confirmed_ = false;
  // The origin of the latest reading, and the setting it belongs to.
  base::Time last_{};
  std::optional<Setting> setting_;
  // The placed spans of the settings before it, the latest last.
  static constexpr size_t kEarlierKept = 16;
  std::vector<std::pair<base::Time, base::Time>> earlier_;
};

}  // namespace velandra::service
