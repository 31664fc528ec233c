#include "base/context.h"

#include <thread>

namespace velandra::base {

const Error kErrCanceled = Error::sentinel("context canceled");
const Error kErrDeadlineExceeded = Error::sentinel("context deadline exceeded");

// What a context and its time-limit thread share. The thread holds its own
// reference, so it may outlive the context (as when it drops the last one).
struct TimerState {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;

  void halt() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
  }
};

ContextPtr Context::background() { return std::make_shared<Context>(Private{}); }

ContextPtr Context::with_cancel(const ContextPtr& parent) {
  auto ctx = std::make_shared<Context>(Private{});
  if (parent) ctx->attach_to(parent);
  return ctx;
}

ContextPtr Context::with_timeout(const ContextPtr& parent, Duration limit) {
  auto ctx = with_cancel(parent);
  if (limit <= Duration::zero()) {
    ctx->cancel_with(kErrDeadlineExceeded, kErrDeadlineExceeded);
    return ctx;
  }
  auto timer = std::make_shared<TimerState>();
  std::weak_ptr<Context> weak = ctx;
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::lock_guard lock(ctx->mu_);
  if (ctx->err_) return ctx;  // the parent was already done
  ctx->timer_ = timer;
  ctx->timer_thread_ = std::thread([timer, weak, deadline] {
    {
      std::unique_lock lock(timer->mu);
      if (timer->cv.wait_until(lock, deadline, [&] { return timer->stop; })) return;
    }
    if (auto c = weak.lock()) c->cancel_with(kErrDeadlineExceeded, kErrDeadlineExceeded);
  });
  return ctx;
}

void Context::attach_to(const ContextPtr& parent) {
  parent_ = parent;
  std::weak_ptr<Context> weak = weak_from_this();
  parent_callback_ = parent->on_cancel([weak, parent = parent.get()] {
    auto self = weak.lock();
    if (!self) return;
    // The parent's state is set before its callbacks run.
    std::optional<Error> err, cause;
    {
      std::lock_guard lock(parent->mu_);
      err = parent->err_;
      cause = parent->cause_;
    }
    self->cancel_with(err.value_or(kErrCanceled), cause.value_or(kErrCanceled));
  });
}

Context::~Context() {
  if (auto parent = parent_.lock()) parent->remove_on_cancel(parent_callback_);
  if (timer_) timer_->halt();
  if (timer_thread_.joinable()) {
    // The timer thread itself may be the one dropping the last reference.
    if (timer_thread_.get_id() == std::this_thread::get_id()) {
      timer_thread_.detach();
    } else {
      timer_thread_.join();
    }
  }
}

void Context::cancel() { cancel_with(kErrCanceled, kErrCanceled); }

void Context::cancel(const Error& cause) { cancel_with(kErrCanceled, cause); }

void Context::cancel_with(const Error& err, const Error& cause) {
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
  if (timer) timer->halt();
  for (auto& [id, fn] : callbacks) fn();
}

bool Context::done() const {
  std::lock_guard lock(mu_);
  return err_.has_value();
}

std::optional<Error> Context::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

std::optional<Error> Context::cause() const {
  std::lock_guard lock(mu_);
  return cause_;
}

bool Context::wait_for(Duration d) const {
  std::unique_lock lock(mu_);
  // The condition variable adds `d` to the clock's reading, which must not overflow.
  constexpr Duration kForever = std::chrono::hours(24 * 365 * 100);
  if (d >= kForever) {
    cv_.wait(lock, [this] { return err_.has_value(); });
    return true;
  }
  return cv_.wait_for(lock, d, [this] { return err_.has_value(); });
}

void Context::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return err_.has_value(); });
}

uint64_t Context::on_cancel(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!err_) {
      uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::remove_on_cancel(uint64_t id) {
  std::lock_guard lock(mu_);
  callbacks_.erase(id);
}

}  // namespace velandra::base
