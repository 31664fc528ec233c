// The clock that sampling and rendering read time from, and that every
// periodic wait goes through, so that a FakeClock drives the service's loops
// without real sleeps.
//
//   base::FakeClock clock(start);
//   std::jthread loop([&] { base::Ticker t(clock, 10s); while (t.Wait(*ctx)) step(); });
//   clock.AwaitWaiters(1, *ctx);  // the loop now waits for its first tick
//   clock.Advance(10s);           // ... which this gives it
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/context.h"
#include "base/time.h"

namespace velandra::base {

struct ClockReading {
  // The real-time clock; follows its jumps.
  Time Wall;
  // Monotonic time since the clock's start; unaffected by real-time jumps.
  Duration Mono;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading Now() = 0;
  // Blocks until the monotonic reading has reached `mono` or `ctx` is done;
  // true when `ctx` is done.
  virtual bool WaitUntil(Context& ctx, Duration mono) = 0;
  // Whether the real-time clock is known to be right: the kernel says a time
  // service keeps it synchronized.
  virtual bool Synchronized() { return false; }
};

// The host's clocks; `mono` counts from the moment of creation.
std::unique_ptr<Clock> NewRealClock();

// A clock that moves only when told to. Its waits end when a move reaches
// their instant or their context is done.
class FakeClock : public Clock {
 public:
  explicit FakeClock(Time wall, Duration mono = Duration::zero());

  ClockReading Now() override;
  bool WaitUntil(Context& ctx, Duration mono) override;
  bool Synchronized() override;

  // Both clocks move forward by d.
  void Advance(Duration d);
  // Only the wall clock moves (a clock jump, or a suspend seen from the monotonic side).
  void SetWall(Time wall);
  void SetMono(Duration mono);
  // What Synchronized says from now on; false at first.
  void SetSynchronized(bool synchronized);

  // Blocks until at least `n` callers of WaitUntil sleep for an instant not
  // yet reached (true), or until `stop` is done (false). Lets a test move time
  // only once the loops it drives have gone back to sleep.
  bool AwaitWaiters(size_t n, Context& stop);
  // The instants the callers inside WaitUntil wait for, earliest first.
  std::vector<Duration> Deadlines() const;

 private:
  // Shared with the wake-ups registered on contexts, which may run after a
  // wait has returned.
  struct State {
    std::mutex Mu;
    std::condition_variable Cv;
    Time Wall;
    Duration Mono;
    bool Synchronized = false;
    std::multiset<Duration> Deadlines;
  };
  // Runs `until` on the state's condition variable, woken also when `ctx` is done.
  template <class Pred>
  void waitOn(Context& ctx, std::unique_lock<std::mutex>& lock, Pred until);
  // Callers of WaitUntil whose instant is still ahead; under the state's lock.
  size_t sleepers() const;

  std::shared_ptr<State> state_;
};

}  // namespace velandra::base
