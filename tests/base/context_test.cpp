#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace velandra::base {
namespace {

// Waits that only guard against a hang; a correct context is done long before.
constexpr Duration kGuard = std::chrono::seconds(30);

const Error kErrStoreDown = Error::sentinel("almacén caído");

TEST(Context, CancelSetsErrAndCause) {
  auto ctx = Context::with_cancel(nullptr);
  EXPECT_FALSE(ctx->done());
  EXPECT_FALSE(ctx->err());
  EXPECT_FALSE(ctx->cause());
  ctx->cancel(kErrStoreDown);
  ctx->cancel(Error("segunda"));  // the first cancel wins
  EXPECT_TRUE(ctx->done());
  EXPECT_TRUE(ctx->err()->is(kErrCanceled));
  EXPECT_TRUE(ctx->cause()->is(kErrStoreDown));
  EXPECT_EQ(ctx->err()->message(), "context canceled");
}

TEST(Context, CancelWithoutCauseHasCanceledAsCause) {
  auto ctx = Context::with_cancel(nullptr);
  ctx->cancel();
  EXPECT_TRUE(ctx->cause()->is(kErrCanceled));
}

TEST(Context, ParentCancelReachesGrandchildrenWithItsCause) {
  auto root = Context::background();
  auto child = Context::with_cancel(root);
  auto grandchild = Context::with_cancel(child);
  auto sibling = Context::with_cancel(root);
  child->cancel(kErrStoreDown);
  EXPECT_TRUE(grandchild->done());
  EXPECT_TRUE(grandchild->cause()->is(kErrStoreDown));
  EXPECT_FALSE(root->done());
  EXPECT_FALSE(sibling->done());
}

TEST(Context, ChildOfACancelledParentIsDoneAtOnce) {
  auto root = Context::with_cancel(nullptr);
  root->cancel(kErrStoreDown);
  auto child = Context::with_cancel(root);
  EXPECT_TRUE(child->done());
  EXPECT_TRUE(child->cause()->is(kErrStoreDown));
  auto timed = Context::with_timeout(root, std::chrono::hours(1));
  EXPECT_TRUE(timed->err()->is(kErrCanceled));
}

TEST(Context, TimeoutCancelsWithDeadlineExceeded) {
  auto root = Context::background();
  auto ctx = Context::with_timeout(root, std::chrono::milliseconds(5));
  ASSERT_TRUE(ctx->wait_for(kGuard));
  EXPECT_TRUE(ctx->err()->is(kErrDeadlineExceeded));
  EXPECT_TRUE(ctx->cause()->is(kErrDeadlineExceeded));
  EXPECT_EQ(ctx->err()->message(), "context deadline exceeded");
  EXPECT_FALSE(root->done());
}

TEST(Context, ZeroTimeoutIsDoneAtOnce) {
  auto ctx = Context::with_timeout(nullptr, Duration::zero());
  EXPECT_TRUE(ctx->done());
  EXPECT_TRUE(ctx->err()->is(kErrDeadlineExceeded));
}

TEST(Context, ParentCancelBeatsAPendingDeadline) {
  auto root = Context::with_cancel(nullptr);
  auto ctx = Context::with_timeout(root, std::chrono::hours(1));
  root->cancel();
  EXPECT_TRUE(ctx->err()->is(kErrCanceled));
}

TEST(Context, DeadlineReachesChildren) {
  auto ctx = Context::with_timeout(nullptr, std::chrono::milliseconds(1));
  auto child = Context::with_cancel(ctx);
  ASSERT_TRUE(child->wait_for(kGuard));
  EXPECT_TRUE(child->err()->is(kErrDeadlineExceeded));
}

TEST(Context, DroppingAContextWithAPendingTimeoutReturns) {
  for (int i = 0; i < 50; ++i) Context::with_timeout(nullptr, std::chrono::hours(1));
}

TEST(Context, DroppedBeforeItsDeadlineRunsNoCallback) {
  bool fired = false;
  {
    auto ctx = Context::with_timeout(nullptr, std::chrono::hours(1));
    ctx->on_cancel([&fired] { fired = true; });
  }
  EXPECT_FALSE(fired);
}

TEST(Context, TheTimerThreadMayDropTheLastReference) {
  // Shared with the callback, which may still be leaving the latch after the test body ends.
  auto fired = std::make_shared<std::latch>(1);
  auto released = std::make_shared<std::latch>(1);
  auto ctx = Context::with_timeout(nullptr, std::chrono::milliseconds(1));
  std::weak_ptr<Context> weak = ctx;
  ctx->on_cancel([fired, released] {
    fired->count_down();
    released->wait();
  });
  fired->wait();
  ctx.reset();  // now the timer thread holds the only reference
  released->count_down();
  // The destructor runs on the timer thread; the sanitizers catch any misuse
  // of the thread or its state.
  for (int i = 0; i < 30'000 && !weak.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(weak.expired());
}

TEST(Context, OnCancelRunsOnceAndCanBeRemoved) {
  auto ctx = Context::with_cancel(nullptr);
  int runs = 0, removed_runs = 0;
  ctx->on_cancel([&] { ++runs; });
  uint64_t id = ctx->on_cancel([&] { ++removed_runs; });
  ctx->remove_on_cancel(id);
  ctx->cancel();
  ctx->cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(removed_runs, 0);
  int late = 0;
  ctx->on_cancel([&] { ++late; });  // already cancelled: runs at once
  EXPECT_EQ(late, 1);
}

TEST(Context, CancelWakesAWaiterOnAnotherThread) {
  auto ctx = Context::with_cancel(nullptr);
  std::atomic<bool> woke{false};
  std::jthread waiter([&] {
    ctx->wait();
    woke = true;
  });
  ctx->cancel();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(ctx->wait_for(Duration::zero()));
}

TEST(Context, WaitForTheLongestDurationEndsOnCancel) {
  auto ctx = Context::with_cancel(nullptr);
  std::jthread canceller([ctx] { ctx->cancel(); });
  EXPECT_TRUE(ctx->wait_for(Duration::max()));
}

TEST(Context, WaitForReturnsFalseWhileNotDone) {
  auto ctx = Context::with_cancel(nullptr);
  EXPECT_FALSE(ctx->wait_for(std::chrono::milliseconds(1)));
}

TEST(Context, ConcurrentCancelsAndChildrenAreSafe) {
  auto root = Context::with_cancel(nullptr);
  std::vector<ContextPtr> children;
  for (int i = 0; i < 100; ++i) children.push_back(Context::with_cancel(root));
  std::atomic<int> callbacks{0};
  for (auto& c : children) c->on_cancel([&] { ++callbacks; });
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        if (t == 0) root->cancel(kErrStoreDown);
        for (int i = t; i < 100; i += 4) children[i]->cancel();
      });
    }
  }
  EXPECT_EQ(callbacks.load(), 100);
  for (auto& c : children) EXPECT_TRUE(c->done());
}

}  // namespace
}  // namespace velandra::base
