#include "base/clock.h"

namespace velandra::base {
namespace {

class RealClock : public Clock {
 public:
  RealClock() : start_(std::chrono::steady_clock::now()) {}

  ClockReading Now() override {
    auto mono = std::chrono::steady_clock::now() - start_;
    auto wall = std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
    return {wall, std::chrono::duration_cast<Duration>(mono)};
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::unique_ptr<Clock> NewRealClock() { return std::make_unique<RealClock>(); }

}  // namespace velandra::base
