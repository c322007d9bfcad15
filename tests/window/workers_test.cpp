// What the window thread and its workers share: the bounded closure queue and the wait group.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/context.h"
#include "launcher/ui_windows/workers.h"

namespace sk::launcher {
namespace {

using namespace std::chrono_literals;

TEST(ClosureQueue, OfferDropsWhenFullAndOrderIsKept) {
  closureQueue<int> q(3);
  EXPECT_TRUE(q.tryPush(1));
  EXPECT_TRUE(q.tryPush(2));
  EXPECT_TRUE(q.tryPush(3));
  EXPECT_FALSE(q.tryPush(4)) << "a progress report is dropped, never waited for";
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.tryPop(), 1);
  EXPECT_TRUE(q.tryPush(5));
  EXPECT_EQ(q.tryPop(), 2);
  EXPECT_EQ(q.tryPop(), 3);
  EXPECT_EQ(q.tryPop(), 5);
  EXPECT_EQ(q.tryPop(), std::nullopt);
}

TEST(ClosureQueue, ResultsWaitForRoomButNotPastTheEndOfTheContext) {
  closureQueue<int> q(1);
  Context ctx;
  ASSERT_TRUE(q.tryPush(1));

  // A result waits while the queue is full, and goes in once the window has taken one.
  std::atomic<bool> queued{false};
  std::thread worker([&] { queued = q.push(2, ctx); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(queued);
  EXPECT_EQ(q.tryPop(), 1);
  worker.join();
  EXPECT_TRUE(queued);
  EXPECT_EQ(q.tryPop(), 2);

  // With the queue full and the window gone (context cancelled), the result is dropped.
  ASSERT_TRUE(q.tryPush(3));
  std::atomic<bool> returned{false}, result{true};
  std::thread late([&] {
    result = q.push(4, ctx);
    returned = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned);
  ctx.cancel();
  late.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(q.tryPop(), 3);
  EXPECT_EQ(q.tryPop(), std::nullopt);
  EXPECT_FALSE(q.push(5, ctx)) << "nothing is queued after the end, even with room";
}

TEST(WaitGroup, WaitsForEveryWorkerOrGivesUpAtTheLimit) {
  waitGroup wg;
  EXPECT_TRUE(wg.waitFor(0ms)) << "no workers";
  wg.add();
  wg.add();
  std::thread a([&] { wg.done(); });
  a.join();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(wg.waitFor(100ms)) << "one worker is still running";
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 90ms);
  std::thread b([&] {
    std::this_thread::sleep_for(30ms);
    wg.done();
  });
  EXPECT_TRUE(wg.waitFor(5s));
  b.join();
}

}  // namespace
}  // namespace sk::launcher
