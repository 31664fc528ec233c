#include "base/clock.h"

#include <sys/timex.h>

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
      if (ctx.WaitFor(until - now)) return true;
    }
    return ctx.Done();
  }

  bool Synchronized() override {
    // Mode 0 only reads, and needs no privilege.
    struct timex tx {};
    const int state = ::adjtimex(&tx);
    return state >= 0 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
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
  state_->Wall = wall;
  state_->Mono = mono;
}

ClockReading FakeClock::Now() {
  std::lock_guard lock(state_->Mu);
  return {state_->Wall, state_->Mono};
}

template <class Pred>
void FakeClock::waitOn(Context& ctx, std::unique_lock<std::mutex>& lock, Pred until) {
  // Registered with the lock released: a context already done runs the
  // wake-up at once, on this thread.
  lock.unlock();
  uint64_t wake = ctx.OnCancel([state = state_] {
    std::lock_guard l(state->Mu);
    state->Cv.notify_all();
  });
  lock.lock();
  state_->Cv.wait(lock, [&] { return until() || ctx.Done(); });
  lock.unlock();
  ctx.RemoveOnCancel(wake);
  lock.lock();
}

bool FakeClock::WaitUntil(Context& ctx, Duration mono) {
  std::unique_lock lock(state_->Mu);
  auto waiting = state_->Deadlines.insert(mono);
  state_->Cv.notify_all();  // for AwaitWaiters
  waitOn(ctx, lock, [&] { return state_->Mono >= mono; });
  state_->Deadlines.erase(waiting);
  return ctx.Done();
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(state_->Mu);
  state_->Wall += d;
  state_->Mono += d;
  state_->Cv.notify_all();
}

void FakeClock::SetWall(Time wall) {
  std::lock_guard lock(state_->Mu);
  state_->Wall = wall;
}

bool FakeClock::Synchronized() {
  std::lock_guard lock(state_->Mu);
  return state_->Synchronized;
}

void FakeClock::SetSynchronized(bool synchronized) {
  std::lock_guard lock(state_->Mu);
  state_->Synchronized = synchronized;
}

void FakeClock::SetMono(Duration mono) {
  std::lock_guard lock(state_->Mu);
  state_->Mono = mono;
  state_->Cv.notify_all();
}

size_t FakeClock::sleepers() const {
  const auto& ahead = state_->Deadlines;
  return static_cast<size_t>(std::distance(ahead.upper_bound(state_->Mono), ahead.end()));
}

bool FakeClock::AwaitWaiters(size_t n, Context& stop) {
  std::unique_lock lock(state_->Mu);
  waitOn(stop, lock, [&] { return sleepers() >= n; });
  return sleepers() >= n;
}

std::vector<Duration> FakeClock::Deadlines() const {
  std::lock_guard lock(state_->Mu);
  return {state_->Deadlines.begin(), state_->Deadlines.end()};
}

}  // namespace velandra::base
