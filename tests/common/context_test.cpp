#include "common/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace sk {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.done());
  EXPECT_FALSE(ctx.deadline().has_value());
}

TEST(Context, CancelEndsChildrenButNotParent) {
  Context root;
  Context op = root.child();
  Context inner = op.child();
  op.cancel();
  ASSERT_TRUE(inner.err().has_value());
  EXPECT_TRUE(inner.err()->is(ErrorKind::Cancelled));
  EXPECT_EQ(inner.err()->message(), "context canceled");
  EXPECT_FALSE(root.done());
  root.cancel();  // a later cancel of the parent changes nothing for the child's reason
  EXPECT_TRUE(op.err()->is(ErrorKind::Cancelled));
}

TEST(Context, DeadlineSaysSoAndKeepsItsReason) {
  Context root;
  Context ctx = root.withTimeout(1ms);
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(ctx.done());
  EXPECT_TRUE(ctx.err()->is(ErrorKind::Deadline));
  EXPECT_FALSE(ctx.err()->is(ErrorKind::Cancelled));
  EXPECT_EQ(ctx.err()->message(), "context deadline exceeded");
  ctx.cancel();  // the deadline came first
  EXPECT_TRUE(ctx.err()->is(ErrorKind::Deadline));
  EXPECT_FALSE(root.done());
}

TEST(Context, ChildInheritsTheEarlierDeadline) {
  Context root;
  auto soon = Context::Clock::now() + 10s;
  Context parent = root.withDeadline(soon);
  Context child = parent.withTimeout(1h);
  EXPECT_EQ(child.deadline(), soon);
}

TEST(Context, CancelWakesASleeper) {
  Context ctx = Context().child();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  const auto start = Context::Clock::now();
  EXPECT_FALSE(ctx.sleepFor(10s));
  EXPECT_LT(Context::Clock::now() - start, 5s);
  canceller.join();
}

// A waiter on a condition variable wakes when an ancestor is cancelled, though nobody notifies
// the variable; a stop callback on the token runs then too; a context made from a cancelled
// one is stopped from the start.
TEST(Context, CancellingAnAncestorWakesWaitersAndCallbacks) {
  Context root;
  Context op = root.child();
  Context inner = op.child();
  std::mutex mutex;
  std::condition_variable_any cv;
  std::atomic<int> called{0};
  std::stop_callback callback(inner.token(), [&] { ++called; });
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    op.cancel();
  });
  std::unique_lock lock(mutex);
  EXPECT_FALSE(inner.wait(cv, lock, [] { return false; }));  // without cancel: a hang
  canceller.join();
  EXPECT_EQ(called.load(), 1);
  EXPECT_EQ(inner.err()->kind(), ErrorKind::Cancelled);
  EXPECT_FALSE(root.token().stop_requested());
  EXPECT_TRUE(inner.child().token().stop_requested());
}

// A wait ends at the deadline and reports it; ready() ends it earlier.
TEST(Context, AWaitEndsAtTheDeadlineOrWhenReady) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  Context soon = Context().withTimeout(30ms);
  EXPECT_FALSE(soon.wait(cv, lock, [] { return false; }));
  EXPECT_EQ(soon.err()->kind(), ErrorKind::Deadline);

  bool ready = false;
  Context later = Context().withTimeout(1h);
  std::thread notifier([&] {
    std::this_thread::sleep_for(20ms);
    std::lock_guard guard(mutex);
    ready = true;
    cv.notify_all();
  });
  EXPECT_TRUE(later.wait(cv, lock, [&] { return ready; }));
  lock.unlock();
  notifier.join();
  EXPECT_FALSE(later.done());
}

}  // namespace
}  // namespace sk
