#include "common/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/watchdog.h"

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
// the variable; a cancel hook runs then too; a context made from a cancelled one is cancelled
// from the start, and a hook on it runs at once.
TEST(Context, CancellingAnAncestorWakesWaitersAndCallbacks) {
  Context root;
  Context op = root.child();
  Context inner = op.child();
  std::mutex mutex;
  std::condition_variable_any cv;
  std::atomic<int> called{0};
  const auto hook = inner.onCancel([&] { ++called; });
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    op.cancel();
  });
  std::unique_lock lock(mutex);
  EXPECT_FALSE(inner.wait(cv, lock, [] { return false; }));  // without cancel: a hang
  canceller.join();
  EXPECT_EQ(called.load(), 1);
  EXPECT_EQ(inner.err()->kind(), ErrorKind::Cancelled);
  EXPECT_FALSE(root.done());
  int late = 0;
  const auto lateHook = inner.child().onCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_TRUE(inner.child().err()->is(ErrorKind::Cancelled));
}

// A hook ended on one thread while its function runs on the cancelling one: the end waits
// until the function has returned (what it captured may go right after), and no longer. Many
// rounds, since the end and the return race: a wake-up lost between them would hang here.
TEST(Context, EndingAHookWhileItRunsWaitsForItToReturn) {
  test::WaitingFor bound("every round's hook to end", 60s);
  constexpr int kRounds = 300;
  std::vector<Context> contexts(kRounds);
  std::atomic<int> next{0};
  std::thread canceller([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (next.load() <= i) std::this_thread::yield();
      contexts[i].cancel();
    }
  });
  int early = 0;
  for (int i = 0; i < kRounds; ++i) {
    std::atomic<int> stage{0};  // 1 running, 2 returned
    auto hook = contexts[i].onCancel([&stage, i] {
      stage = 1;
      // Returns a little later each round, so that the end meets the return at every point.
      std::atomic<int> spin{0};
      while (spin.fetch_add(1) < (i % 30) * 200) {
      }
      stage = 2;
    });
    next = i + 1;
    while (stage.load() == 0) std::this_thread::yield();
    hook.reset();
    if (stage.load() != 2) ++early;
  }
  canceller.join();
  EXPECT_EQ(early, 0);
}

// A hook may end itself from inside its own function (it does not wait for itself).
TEST(Context, AHookMayEndItself) {
  test::WaitingFor bound("the hook to end itself", 10s);
  Context ctx;
  Context::CancelHook hook;
  int runs = 0;
  hook = ctx.onCancel([&] {
    ++runs;
    hook.reset();
  });
  ctx.cancel();
  EXPECT_EQ(runs, 1);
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
