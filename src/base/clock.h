// The clock that sampling and rendering read time from. Tests inject FakeClock.
#pragma once

#include <memory>
#include <mutex>

#include "base/time.h"

namespace velandra::base {

struct ClockReading {
  // The real-time clock; follows its jumps.
  Time wall;
  // Monotonic time since the clock's start; unaffected by real-time jumps.
  Duration mono;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading Now() = 0;
};

// The host's clocks; `mono` counts from the moment of creation.
std::unique_ptr<Clock> NewRealClock();

// A clock that moves only when told to.
class FakeClock : public Clock {
 public:
  explicit FakeClock(Time wall, Duration mono = Duration::zero()) : wall_(wall), mono_(mono) {}

  ClockReading Now() override {
    std::lock_guard lock(mu_);
    return {wall_, mono_};
  }
  // Both clocks move forward by d.
  void Advance(Duration d) {
    std::lock_guard lock(mu_);
    wall_ += d;
    mono_ += d;
  }
  // Only the wall clock moves (a clock jump, or a suspend seen from the monotonic side).
  void SetWall(Time wall) {
    std::lock_guard lock(mu_);
    wall_ = wall;
  }
  void SetMono(Duration mono) {
    std::lock_guard lock(mu_);
    mono_ = mono;
  }

 private:
  std::mutex mu_;
  Time wall_;
  Duration mono_;
};

}  // namespace velandra::base
