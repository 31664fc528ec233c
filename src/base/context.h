// A cancellation context: cancelled once, with an optional cause, by hand, by
// its parent, or when its time limit passes. Blocking code either waits on it
// (`wait_for`) or registers `on_cancel` to wake a socket or an io_context.
//
//   auto root = base::Context::background();
//   auto run = base::Context::with_cancel(root);
//   run->cancel(some_error);        // run->cause() is some_error
//   auto last = base::Context::with_timeout(nullptr, 20s);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace velandra::base {

// err() of a context cancelled by hand or by its parent.
extern const Error kErrCanceled;  // "context canceled"
// err() of a context whose time limit passed.
extern const Error kErrDeadlineExceeded;  // "context deadline exceeded"

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  // A context that is never cancelled by itself; the root of a tree.
  static ContextPtr background();
  // A child of `parent` (or a root, when null) that can be cancelled.
  static ContextPtr with_cancel(const ContextPtr& parent);
  // A child that is cancelled with kErrDeadlineExceeded after `limit`.
  static ContextPtr with_timeout(const ContextPtr& parent, Duration limit);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Cancels this context and its children. The first call wins; later ones do nothing.
  // err() becomes kErrCanceled and cause() becomes `cause`, or kErrCanceled without one.
  void cancel();
  void cancel(const Error& cause);

  bool done() const;
  // kErrCanceled or kErrDeadlineExceeded once done, else nothing.
  std::optional<Error> err() const;
  // The cause given to cancel (inherited from the parent when cancelled by it), else err().
  std::optional<Error> cause() const;

  // Blocks until done or until `d` has passed; true when done.
  bool wait_for(Duration d) const;
  void wait() const;

  // Runs `fn` once when the context is cancelled (at once, on this thread, if it
  // already is). `fn` must not block; it runs on the cancelling thread. The
  // returned id removes it with `remove_on_cancel`.
  uint64_t on_cancel(std::function<void()> fn);
  void remove_on_cancel(uint64_t id);

 private:
  struct Private {};

 public:
  explicit Context(Private) {}

 private:
  void cancel_with(const Error& err, const Error& cause);
  void attach_to(const ContextPtr& parent);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<Error> err_;
  std::optional<Error> cause_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::function<void()>> callbacks_;
  std::weak_ptr<Context> parent_;
  uint64_t parent_callback_ = 0;
  // The time limit's thread; it shares only `timer_` and a weak reference.
  std::shared_ptr<struct TimerState> timer_;
  std::thread timer_thread_;
};

}  // namespace velandra::base
