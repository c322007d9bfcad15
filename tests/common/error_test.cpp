/*
 * Checks that an error keeps its identity while callers wrap it in more text. Kinds and system
 * codes are looked up along the whole chain of causes, while the message is the joined prefixes
 * followed by the innermost text.
 */
#include "common/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sk {
namespace {

TEST(Error, KindsSurviveWrapping) {
  auto refused = Error::of(ErrorKind::Network, "connection refused");
  auto request = Error::wrap("Get \"http://127.0.0.1:9/stable/latest.json\": ", refused,
                             ErrorKind::HttpRequest);
  // Wrapping without a kind adds a Text level, so three kinds match at once below.
  auto top = Error::wrap("check: ", request);
  EXPECT_TRUE(top.is(ErrorKind::Network));
  EXPECT_TRUE(top.is(ErrorKind::HttpRequest));
  EXPECT_TRUE(top.is(ErrorKind::Text));
  EXPECT_FALSE(top.is(ErrorKind::Deadline));
  EXPECT_EQ(top.message(), "check: Get \"http://127.0.0.1:9/stable/latest.json\": connection refused");
  // Fatal, since the next line dereferences the cause.
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->message(), request.message());
}

TEST(Error, SystemErrorsMatchConditionsThroughTheChain) {
  auto denied = Error::system(std::make_error_code(std::errc::permission_denied));
  auto wrapped = Error::wrap("another update is active: ", denied);
  EXPECT_TRUE(wrapped.is(std::errc::permission_denied));
  EXPECT_FALSE(wrapped.is(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(wrapped.has(std::make_error_code(std::errc::permission_denied)));
  // Built from denied's own message, because the system's wording varies by platform.
  EXPECT_EQ(wrapped.message(), "another update is active: " + denied.message());
  // Equal wording is not enough: a text error carries no system code to match.
  EXPECT_FALSE(Error::text("Permission denied").is(std::errc::permission_denied));
}

TEST(Error, ResultCarriesValueOrError) {
  auto ok = [] -> Result<int> { return 7; }();
  auto bad = [] -> Result<int> { return fail("no previous release"); }();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "no previous release");
  EXPECT_EQ(bad.error().kind(), ErrorKind::Text);
}

}  // namespace
}  // namespace sk
