// A cancellation context: cancelled once, with an optional cause, by hand, by
// its parent, or when its time limit passes. Blocking code either waits on it
// (`WaitFor`) or registers `OnCancel` to wake a socket or an io_context.
//
//   auto root = base::Context::Background();
//   auto run = base::Context::WithCancel(root);
//   run->Cancel(some_error);        // run->Cause() is some_error
//   auto last = base::Context::WithTimeout(nullptr, 20s);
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

// Err() of a context cancelled by hand or by its parent.
extern const Error kErrCanceled;  // "context canceled"
// Err() of a context whose time limit passed.
extern const Error kErrDeadlineExceeded;  // "context deadline exceeded"

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  // A context that is never cancelled by itself; the root of a tree.
  static ContextPtr Background();
  // A child of `parent` (or a root, when null) that can be cancelled.
  static ContextPtr WithCancel(const ContextPtr& parent);
  // A child that is cancelled with kErrDeadlineExceeded after `limit`.
  static ContextPtr WithTimeout(const ContextPtr& parent, Duration limit);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Cancels this context and its children. The first call wins; later ones do nothing.
  // Err() becomes kErrCanceled and Cause() becomes `cause`, or kErrCanceled without one.
  void Cancel();
  void Cancel(const Error& cause);

  bool Done() const;
  // kErrCanceled or kErrDeadlineExceeded once done, else nothing.
  std::optional<Error> Err() const;
  // The cause given to cancel (inherited from the parent when cancelled by it), else Err().
  std::optional<Error> Cause() const;

  // Blocks until done or until `d` has passed; true when done.
  bool WaitFor(Duration d) const;
  void Wait() const;

  // Runs `fn` once when the context is cancelled (at once, on this thread, if it
  // already is). `fn` must not block; it runs on the cancelling thread. The
  // returned id removes it with `RemoveOnCancel`.
  uint64_t OnCancel(std::function<void()> fn);
  void RemoveOnCancel(uint64_t id);

 private:
  struct Private {};

 public:
  explicit Context(Private) {}

 private:
  void cancelWith(const Error& err, const Error& cause);
  void attachTo(const ContextPtr& parent);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<Error> err_;
  std::optional<Error> cause_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::function<void()>> callbacks_;
  std::weak_ptr<Context> parent_;
  uint64_t parentCallback_ = 0;
  // The time limit's thread; it shares only `timer_` and a weak reference.
  std::shared_ptr<struct TimerState> timer_;
  std::thread timerThread_;
};

}  // namespace velandra::base
