#include "common/context.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sk
