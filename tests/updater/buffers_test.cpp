// The pool of chunk buffers: a buffer given back is taken again (its bytes, hence its pages,
// reused), the pool keeps no more idle buffers than it was made for, and a buffer that outlives
// its pool is simply freed.
#include "release/updater/store/buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace sk::updater::internal {
namespace {

TEST(BufferPool, ABufferGivenBackIsTakenAgainWithItsBytes) {
  BufferPool pool(2);
  const std::uint8_t* first = nullptr;
  {
    Buffer b = pool.take(100 << 10);
    ASSERT_GE(b.capacity(), 100u << 10);
    EXPECT_EQ(b.size(), 100u << 10);
    b.data()[0] = 42;
    first = b.data();
  }
  // A smaller request reuses it, unzeroed; a larger one needs a new buffer.
  Buffer again = pool.take(10 << 10);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(again.size(), 10u << 10);
  EXPECT_EQ(again.data()[0], 42);
  Buffer larger = pool.take(again.capacity() + 1);
  EXPECT_NE(larger.data(), first);
  EXPECT_GE(larger.capacity(), again.capacity() + 1);
}

TEST(BufferPool, KeepsAtMostItsNumberOfIdleBuffers) {
  BufferPool pool(2);
  std::vector<const std::uint8_t*> given;
  {
    std::vector<Buffer> held;
    for (int i = 0; i < 4; ++i) held.push_back(pool.take(64 << 10));
    EXPECT_EQ(pool.idle(), 0u);
    for (auto& b : held) given.push_back(b.data());
  }
  EXPECT_EQ(pool.idle(), 2u);  // the other two were freed
  Buffer a = pool.take(64 << 10);
  Buffer b = pool.take(64 << 10);
  EXPECT_EQ(pool.idle(), 0u);
  EXPECT_NE(std::find(given.begin(), given.end(), a.data()), given.end());
  EXPECT_NE(std::find(given.begin(), given.end(), b.data()), given.end());
}

TEST(BufferPool, ResizeKeepsTheBytesAndStaysWithinTheCapacity) {
  Buffer own(16);
  own.resize(0);
  EXPECT_EQ(own.size(), 0u);
  own.resize(1000);
  EXPECT_EQ(own.size(), own.capacity());
  Buffer moved = std::move(own);
  EXPECT_EQ(own.data(), nullptr);
  EXPECT_EQ(moved.size(), 16u);
}

TEST(BufferPool, ABufferMayOutliveItsPool) {
  std::optional<Buffer> kept;
  {
    BufferPool pool(1);
    kept = pool.take(4096);
    kept->data()[4095] = 7;
  }
  EXPECT_EQ(kept->data()[4095], 7);
  kept.reset();  // freed, with nowhere to go
}

}  // namespace
}  // namespace sk::updater::internal
