#include "base/context.h"

#include <thread>

namespace velandra::base {

const Error kErrCanceled = Error::Sentinel("context canceled");
const Error kErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

// What a context and its time-limit thread share. The thread holds its own
// reference, so it may outlive the context (as when it drops the last one).
struct TimerState {
  std::mutex Mu;
  std::condition_variable Cv;
  bool Stop = false;

  void Halt() {
    {
      std::lock_guard lock(Mu);
      Stop = true;
    }
    Cv.notify_all();
  }
};

ContextPtr Context::Background() { return std::make_shared<Context>(Private{}); }

ContextPtr Context::WithCancel(const ContextPtr& parent) {
  auto ctx = std::make_shared<Context>(Private{});
  if (parent) ctx->attachTo(parent);
  return ctx;
}

ContextPtr Context::WithTimeout(const ContextPtr& parent, Duration limit) {
  auto ctx = WithCancel(parent);
  if (limit <= Duration::zero()) {
    ctx->cancelWith(kErrDeadlineExceeded, kErrDeadlineExceeded);
    return ctx;
  }
  auto timer = std::make_shared<TimerState>();
  std::weak_ptr<Context> weak = ctx;
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::lock_guard lock(ctx->mu_);
  if (ctx->err_) return ctx;  // the parent was already done
  ctx->timer_ = timer;
  ctx->timerThread_ = std::thread([timer, weak, deadline] {
    {
      std::unique_lock lock(timer->Mu);
      if (timer->Cv.wait_until(lock, deadline, [&] { return timer->Stop; })) return;
    }
    if (auto c = weak.lock()) c->cancelWith(kErrDeadlineExceeded, kErrDeadlineExceeded);
  });
  return ctx;
}

void Context::attachTo(const ContextPtr& parent) {
  parent_ = parent;
  std::weak_ptr<Context> weak = weak_from_this();
  parentCallback_ = parent->OnCancel([weak, parent = parent.get()] {
    auto self = weak.lock();
    if (!self) return;
    // The parent's state is set before its callbacks run.
    std::optional<Error> err, cause;
    {
      std::lock_guard lock(parent->mu_);
      err = parent->err_;
      cause = parent->cause_;
    }
    self->cancelWith(err.value_or(kErrCanceled), cause.value_or(kErrCanceled));
  });
}

Context::~Context() {
  if (auto parent = parent_.lock()) parent->RemoveOnCancel(parentCallback_);
  if (timer_) timer_->Halt();
  if (timerThread_.joinable()) {
    // The timer thread itself may be the one dropping the last reference.
    if (timerThread_.get_id() == std::this_thread::get_id()) {
      timerThread_.detach();
    } else {
      timerThread_.join();
    }
  }
}

void Context::Cancel() { cancelWith(kErrCanceled, kErrCanceled); }

void Context::Cancel(const Error& cause) { cancelWith(kErrCanceled, cause); }

void Context::cancelWith(const Error& err, const Error& cause) {
  std::map<uint64_t, std::function<void()>> callbacks;
  std::shared_ptr<TimerState> timer;
  {
    std::lock_guard lock(mu_);
    if (err_) return;
    err_ = err;
    cause_ = cause;
    callbacks.swap(callbacks_);
    timer = timer_;
  }
  cv_.notify_all();
  if (timer) timer->Halt();
  for (auto& [id, fn] : callbacks) fn();
}

bool Context::Done() const {
  std::lock_guard lock(mu_);
  return err_.has_value();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

std::optional<Error> Context::Cause() const {
  std::lock_guard lock(mu_);
  return cause_;
}

bool Context::WaitFor(Duration d) const {
  std::unique_lock lock(mu_);
  // The condition variable adds `d` to the clock's reading, which must not overflow.
  constexpr Duration kForever = std::chrono::hours(24 * 365 * 100);
  if (d >= kForever) {
    cv_.wait(lock, [this] { return err_.has_value(); });
    return true;
  }
  return cv_.wait_for(lock, d, [this] { return err_.has_value(); });
}

void Context::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return err_.has_value(); });
}

uint64_t Context::OnCancel(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!err_) {
      uint64_t id = nextId_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::RemoveOnCancel(uint64_t id) {
  std::lock_guard lock(mu_);
  callbacks_.erase(id);
}

}  // namespace velandra::base
