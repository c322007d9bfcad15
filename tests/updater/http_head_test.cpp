// A response head fed line by line as the transfer delivers it, and the exact Content-Range a
// resumed chunk download accepts.
#include "release/updater/net/http_head.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace sk::updater {
namespace {

ResponseHead feed(std::initializer_list<std::string_view> lines) {
  ResponseHead head;
  for (auto line : lines) head.addLine(line);
  return head;
}

TEST(ResponseHead, TheFinalResponseReplacesRedirectsAndInterimAnswers) {
  auto head = feed({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 302 Found\r\n",
                    "Location: /elsewhere\r\n", "X-Old: 1\r\n", "\r\n", "HTTP/2 206\r\n",
                    "content-range:  bytes 0-9/10 \r\n", "X-Folded: a\r\n", "\t b\r\n", "\r\n",
                    "X-Trailer: late\r\n"});
  EXPECT_TRUE(head.complete());
  EXPECT_EQ(head.status(), 206);
  EXPECT_EQ(head.header("Content-Range"), "bytes 0-9/10");
  EXPECT_EQ(head.header("x-folded"), "a b");
  EXPECT_FALSE(head.header("X-Old"));
  EXPECT_FALSE(head.header("Location"));
  EXPECT_FALSE(head.header("X-Trailer"));
}

TEST(ResponseHead, ARedirectWithoutLocationIsFinalAndAStatusLineWithoutCodeIsZero) {
  EXPECT_TRUE(feed({"HTTP/1.1 304 Not Modified\r\n", "\r\n"}).complete());
  auto head = feed({"HTTP/1.1\r\n", "Broken header line\r\n"});
  EXPECT_EQ(head.status(), 0);
  EXPECT_TRUE(head.headers().empty());
  EXPECT_FALSE(head.complete());
}

// A status code is three digits: a longer run is read no further (no overflow), so it reads
// as its first three.
TEST(ResponseHead, TheStatusCodeIsReadToThreeDigits) {
  EXPECT_EQ(feed({"HTTP/1.1 2000000000000000000000000000000 OK\r\n"}).status(), 200);
  EXPECT_EQ(feed({"HTTP/1.1 4040\r\n"}).status(), 404);
  EXPECT_EQ(feed({"HTTP/1.1 20\r\n"}).status(), 20);
}

TEST(ContentRange, OnlyTheExactRestOfTheChunkMatches) {
  EXPECT_TRUE(contentRangeMatches("bytes 1000-2999/3000", 1000, 3000));
  EXPECT_TRUE(contentRangeMatches("bytes 0-0/1", 0, 1));
  for (std::string_view other : {"bytes 1000-2999/*", "bytes 1000-2998/3000", "bytes 01000-2999/3000",
                                 "Bytes 1000-2999/3000", "bytes 1000-2999/3000 ", "bytes=1000-2999/3000",
                                 ""}) {
    EXPECT_FALSE(contentRangeMatches(other, 1000, 3000)) << other;
  }
  EXPECT_FALSE(contentRangeMatches("bytes 3000-2999/3000", 3000, 3000));
}

}  // namespace
}  // namespace sk::updater
