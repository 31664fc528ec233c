// The service's judge of time: the instant that the service ages its history
// by and stamps its steps with, judged from the wall clock, the monotonic
// clock and the history.
//
// Between readings both clocks advance together, so the wall instant of
// monotonic zero (the origin) stays put; a wall clock set wrong, or put
// right, moves it. The history knows a time that has passed: the newest step
// it stored (Store::NewestSeen). A setting of the wall clock is trusted when
// the kernel reports the clock synchronized, when it agrees with the origin
// trusted last (at start: the history's newest step), or once it has held for
// a day. Until then:
//   - ahead of the trusted origin, history is aged by where the monotonic
//     clock puts that origin, so that a clock a year ahead at boot deletes
//     nothing a correct one keeps;
//   - behind it, by the wall itself, which can only delete less.
// Samples stored under an untrusted setting carry its times. When the wall
// clock steps to a setting nearer to the trusted origin, they are moved by
// that step, to where they were measured (Move).
//
//   ClockJudge judge(store.NewestSeen());
//   Judgement j = judge.Observe(d.Clock->Now(), d.Clock->Synchronized());  // at every tick
//   if (j.Move) store.Shift(ctx, j.Trusted, bootID, j.Move->From, j.Move->To, j.Move->By);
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
// A setting that holds this long is trusted, synchronized or not: a clock
// set wrong for less deletes nothing that a correct one keeps, and a correct
// clock that the history cannot confirm ages history at most a day late.
inline constexpr base::Duration kTrustSettingAfter = std::chrono::hours(24);

// Samples of this boot that end within [From, To] were stamped by a wall
// clock that has since stepped by By.
struct ClockMove {
  base::Time From;
  base::Time To;
  base::Duration By;
};

struct Judgement {
  // The instant to age history by and to stamp the step with: the wall, or earlier.
  base::Time Trusted;
  // Set at the reading where the wall clock stepped from an untrusted
  // setting to one nearer to the trusted origin.
  std::optional<ClockMove> Move;
};

class ClockJudge {
 public:
  // `newest`: the newest instant the history knows to have passed; the zero
  // instant when it knows none, and the first reading is then trusted.
  explicit ClockJudge(base::Time newest = base::Time{}) : newest_(newest) {}

  // One reading of the clock, at every tick; `synchronized` is what the
  // kernel says of the wall clock at that reading.
  Judgement Observe(const base::ClockReading& now, bool synchronized);

 private:
  struct Setting {
    // The monotonic time of its first reading; the span of wall time in
    // which samples stored under it end.
    base::Duration Since{};
    base::Time From{};
    base::Time To{};
    bool Trusted = false;
  };

  void start(base::Time origin, const base::ClockReading& now, bool synchronized);
  base::Duration off(base::Time origin) const;
  std::optional<ClockMove> moveFor(base::Duration by) const;

  base::Time newest_;
  // The origin that history is aged by while the wall clock is not trusted.
  std::optional<base::Time> trusted_;
  // The origin of the latest reading, and the setting it belongs to.
  base::Time last_{};
  std::optional<Setting> setting_;
  // The wall-time spans of the settings before it, the latest last.
  static constexpr size_t kEarlierKept = 16;
  std::vector<std::pair<base::Time, base::Time>> earlier_;
};

}  // namespace velandra::service
