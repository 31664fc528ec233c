#include "base/clock.h"

#include <iterator>

namespace velandra::base {
namespace {

class RealClock : public Clock {
 public:
  RealClock() : start_(std::chrono::steady_clock::now()) {}

  ClockReading Now() override {
    auto wall = std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
    return {wall, mono()};
  }

  bool WaitUntil(Context& ctx, Duration until) override {
    // The condition variable's own clock may wake early; read ours again.
    for (Duration now = mono(); now < until; now = mono()) {
      if (ctx.wait_for(until - now)) return true;
    }
    return ctx.done();
  }

 private:
  Duration mono() const {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_);
  }

  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::unique_ptr<Clock> NewRealClock() { return std::make_unique<RealClock>(); }

FakeClock::FakeClock(Time wall, Duration mono) : state_(std::make_shared<State>()) {
  state_->wall = wall;
  state_->mono = mono;
}

ClockReading FakeClock::Now() {
  std::lock_guard lock(state_->mu);
  return {state_->wall, state_->mono};
}

template <class Pred>
void FakeClock::waitOn(Context& ctx, std::unique_lock<std::mutex>& lock, Pred until) {
  // Registered with the lock released: a context already done runs the
  // wake-up at once, on this thread.
  lock.unlock();
  uint64_t wake = ctx.on_cancel([state = state_] {
    std::lock_guard l(state->mu);
    state->cv.notify_all();
  });
  lock.lock();
  state_->cv.wait(lock, [&] { return until() || ctx.done(); });
  lock.unlock();
  ctx.remove_on_cancel(wake);
  lock.lock();
}

bool FakeClock::WaitUntil(Context& ctx, Duration mono) {
  std::unique_lock lock(state_->mu);
  auto waiting = state_->deadlines.insert(mono);
  state_->cv.notify_all();  // for AwaitWaiters
  waitOn(ctx, lock, [&] { return state_->mono >= mono; });
  state_->deadlines.erase(waiting);
  return ctx.done();
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(state_->mu);
  state_->wall += d;
  state_->mono += d;
  state_->cv.notify_all();
}

void FakeClock::SetWall(Time wall) {
  std::lock_guard lock(state_->mu);
  state_->wall = wall;
}

void FakeClock::SetMono(Duration mono) {
  std::lock_guard lock(state_->mu);
  state_->mono = mono;
  state_->cv.notify_all();
}

size_t FakeClock::sleepers() const {
  const auto& ahead = state_->deadlines;
  return static_cast<size_t>(std::distance(ahead.upper_bound(state_->mono), ahead.end()));
}

bool FakeClock::AwaitWaiters(size_t n, Context& stop) {
  std::unique_lock lock(state_->mu);
  waitOn(stop, lock, [&] { return sleepers() >= n; });
  return sleepers() >= n;
}

std::vector<Duration> FakeClock::Deadlines() const {
  std::lock_guard lock(state_->mu);
  return {state_->deadlines.begin(), state_->deadlines.end()};
}

}  // namespace velandra::base
