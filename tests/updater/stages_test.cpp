// The table of per-occurrence stages the install stages share: the room a request holds among
// those in flight across its retries, and the one fetch from scratch the decoder may ask for.
#include "release/updater/transaction/stages.h"

#include <gtest/gtest.h>

#include <vector>

namespace sk::updater::internal {
namespace {

// A download that waits to retry keeps the room its first request took: sending it again takes
// no second room, and the decoder's release frees the one it holds.
TEST(StageTable, ARetryKeepsTheRoomOfItsFirstRequest) {
  StageTable table(2, nullptr);
  table.fetching(0);
  table.waiting(0);
  EXPECT_EQ(table.stage(0), Stage::Waiting);
  EXPECT_EQ(table.inFlight(), 1u);
  table.fetching(0);
  table.fetching(1);
  EXPECT_EQ(table.inFlight(), 2u);
  table.ended(0, std::nullopt, std::nullopt, 1500);
  EXPECT_EQ(table.toReport(0), 1500);
  EXPECT_EQ(table.toReport(0), std::nullopt);  // once
  table.reported(0);
  ASSERT_TRUE(table.take(0).has_value());
  table.release(0);
  EXPECT_EQ(table.inFlight(), 1u);
}

// A download's failure may also end it while it waits (its request cannot be sent again).
TEST(StageTable, AWaitingDownloadMayEndWithItsFailure) {
  StageTable table(1, nullptr);
  table.fetching(0);
  table.waiting(0);
  table.ended(0, Error::text("refused"), std::nullopt, 1000);
  EXPECT_EQ(table.stage(0), Stage::Ended);
  EXPECT_EQ(table.toReport(0), 1000);
  table.reported(0);
  auto taken = table.take(0);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message(), "refused");
}

// The decoder asks for a chunk once more from scratch at most once; the fetch stage is woken,
// finds it wanted, and its room is taken again; the bytes of the second fetch are not reported,
// as the first fetch's were.
TEST(StageTable, AChunkIsFetchedAgainOnceAndItsBytesCountOnce) {
  int wakes = 0;
  StageTable table(1, [&] { ++wakes; });
  table.fetching(0);
  table.ended(0, std::nullopt, std::nullopt, 4096);
  EXPECT_EQ(table.toReport(0), 4096);
  table.reported(0);
  EXPECT_FALSE(table.fetchAgain(0));  // not taken yet: nothing to fetch again
  ASSERT_TRUE(table.take(0).has_value());

  const int before = wakes;
  ASSERT_TRUE(table.fetchAgain(0));
  EXPECT_GT(wakes, before);
  EXPECT_EQ(table.stage(0), Stage::Wanted);
  EXPECT_EQ(table.inFlight(), 0u);
  EXPECT_EQ(table.wanted(0, 1), std::vector<std::size_t>{0});

  table.fetching(0);
  EXPECT_EQ(table.inFlight(), 1u);
  table.ended(0, std::nullopt, std::nullopt, 4096);
  EXPECT_EQ(table.toReport(0), std::nullopt);
  table.reported(0);
  EXPECT_EQ(table.stage(0), Stage::Ready);
  ASSERT_TRUE(table.take(0).has_value());
  EXPECT_FALSE(table.fetchAgain(0));
  table.release(0);
  EXPECT_EQ(table.inFlight(), 0u);
}

}  // namespace
}  // namespace sk::updater::internal
