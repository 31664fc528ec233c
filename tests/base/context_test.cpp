#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace velandra::base {
namespace {

// Waits that only guard against a hang; a correct context is done long before.
constexpr Duration kGuard = std::chrono::seconds(30);

const Error kErrStoreDown = Error::Sentinel("almacén caído");

TEST(Context, CancelSetsErrAndCause) {
  auto ctx = Context::WithCancel(nullptr);
  EXPECT_FALSE(ctx->Done());
  EXPECT_FALSE(ctx->Err());
  EXPECT_FALSE(ctx->Cause());
  ctx->Cancel(kErrStoreDown);
  ctx->Cancel(Error("segunda"));  // the first cancel wins
  EXPECT_TRUE(ctx->Done());
  EXPECT_TRUE(ctx->Err()->Is(kErrCanceled));
  EXPECT_TRUE(ctx->Cause()->Is(kErrStoreDown));
  EXPECT_EQ(ctx->Err()->Message(), "context canceled");
}

TEST(Context, CancelWithoutCauseHasCanceledAsCause) {
  auto ctx = Context::WithCancel(nullptr);
  ctx->Cancel();
  EXPECT_TRUE(ctx->Cause()->Is(kErrCanceled));
}

TEST(Context, ParentCancelReachesGrandchildrenWithItsCause) {
  auto root = Context::Background();
  auto child = Context::WithCancel(root);
  auto grandchild = Context::WithCancel(child);
  auto sibling = Context::WithCancel(root);
  child->Cancel(kErrStoreDown);
  EXPECT_TRUE(grandchild->Done());
  EXPECT_TRUE(grandchild->Cause()->Is(kErrStoreDown));
  EXPECT_FALSE(root->Done());
  EXPECT_FALSE(sibling->Done());
}

TEST(Context, ChildOfACancelledParentIsDoneAtOnce) {
  auto root = Context::WithCancel(nullptr);
  root->Cancel(kErrStoreDown);
  auto child = Context::WithCancel(root);
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(child->Cause()->Is(kErrStoreDown));
  auto timed = Context::WithTimeout(root, std::chrono::hours(1));
  EXPECT_TRUE(timed->Err()->Is(kErrCanceled));
}

TEST(Context, TimeoutCancelsWithDeadlineExceeded) {
  auto root = Context::Background();
  auto ctx = Context::WithTimeout(root, std::chrono::milliseconds(5));
  ASSERT_TRUE(ctx->WaitFor(kGuard));
  EXPECT_TRUE(ctx->Err()->Is(kErrDeadlineExceeded));
  EXPECT_TRUE(ctx->Cause()->Is(kErrDeadlineExceeded));
  EXPECT_EQ(ctx->Err()->Message(), "context deadline exceeded");
  EXPECT_FALSE(root->Done());
}

TEST(Context, ZeroTimeoutIsDoneAtOnce) {
  auto ctx = Context::WithTimeout(nullptr, Duration::zero());
  EXPECT_TRUE(ctx->Done());
  EXPECT_TRUE(ctx->Err()->Is(kErrDeadlineExceeded));
}

TEST(Context, ParentCancelBeatsAPendingDeadline) {
  auto root = Context::WithCancel(nullptr);
  auto ctx = Context::WithTimeout(root, std::chrono::hours(1));
  root->Cancel();
  EXPECT_TRUE(ctx->Err()->Is(kErrCanceled));
}

TEST(Context, DeadlineReachesChildren) {
  auto ctx = Context::WithTimeout(nullptr, std::chrono::milliseconds(1));
  auto child = Context::WithCancel(ctx);
  ASSERT_TRUE(child->WaitFor(kGuard));
  EXPECT_TRUE(child->Err()->Is(kErrDeadlineExceeded));
}

TEST(Context, DroppingAContextWithAPendingTimeoutReturns) {
  for (int i = 0; i < 50; ++i) Context::WithTimeout(nullptr, std::chrono::hours(1));
}

TEST(Context, DroppedBeforeItsDeadlineRunsNoCallback) {
  bool fired = false;
  {
    auto ctx = Context::WithTimeout(nullptr, std::chrono::hours(1));
    ctx->OnCancel([&fired] { fired = true; });
  }
  EXPECT_FALSE(fired);
}

TEST(Context, TheTimerThreadMayDropTheLastReference) {
  // Shared with the callback, which may still be leaving the latch after the test body ends.
  auto fired = std::make_shared<std::latch>(1);
  auto released = std::make_shared<std::latch>(1);
  auto ctx = Context::WithTimeout(nullptr, std::chrono::milliseconds(1));
  std::weak_ptr<Context> weak = ctx;
  ctx->OnCancel([fired, released] {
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
  auto ctx = Context::WithCancel(nullptr);
  int runs = 0, removedRuns = 0;
  ctx->OnCancel([&] { ++runs; });
  uint64_t id = ctx->OnCancel([&] { ++removedRuns; });
  ctx->RemoveOnCancel(id);
  ctx->Cancel();
  ctx->Cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(removedRuns, 0);
  int late = 0;
  ctx->OnCancel([&] { ++late; });  // already cancelled: runs at once
  EXPECT_EQ(late, 1);
}

TEST(Context, CancelWakesAWaiterOnAnotherThread) {
  auto ctx = Context::WithCancel(nullptr);
  std::atomic<bool> woke{false};
  std::jthread waiter([&] {
    ctx->Wait();
    woke = true;
  });
  ctx->Cancel();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(ctx->WaitFor(Duration::zero()));
}

TEST(Context, WaitForTheLongestDurationEndsOnCancel) {
  auto ctx = Context::WithCancel(nullptr);
  std::jthread canceller([ctx] { ctx->Cancel(); });
  EXPECT_TRUE(ctx->WaitFor(Duration::max()));
}

TEST(Context, WaitForReturnsFalseWhileNotDone) {
  auto ctx = Context::WithCancel(nullptr);
  EXPECT_FALSE(ctx->WaitFor(std::chrono::milliseconds(1)));
}

TEST(Context, ConcurrentCancelsAndChildrenAreSafe) {
  auto root = Context::WithCancel(nullptr);
  std::vector<ContextPtr> children;
  for (int i = 0; i < 100; ++i) children.push_back(Context::WithCancel(root));
  std::atomic<int> callbacks{0};
  for (auto& c : children) c->OnCancel([&] { ++callbacks; });
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        if (t == 0) root->Cancel(kErrStoreDown);
        for (int i = t; i < 100; i += 4) children[i]->Cancel();
      });
    }
  }
  EXPECT_EQ(callbacks.load(), 100);
  for (auto& c : children) EXPECT_TRUE(c->Done());
}

}  // namespace
}  // namespace velandra::base
