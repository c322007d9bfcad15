// Which failures the updater asks the server again for, how long it waits between attempts,
// and how it bounds the waiting of one run.
#include "release/updater/net/retry.h"

#include <gtest/gtest.h>

#include <system_error>

namespace sk::updater {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The transient set is a fixed list, not a range: 501, 505 and 599 are 5xx answers too and still
// count as final. So are 0, which is no HTTP status at all, and 416, the refusal of a range.
TEST(Retry, OnlyStatusesThatSayNotNowAreTransient) {
  for (int status : {408, 429, 500, 502, 503, 504}) EXPECT_TRUE(transientStatus(status)) << status;
  for (int status : {0, 200, 206, 301, 400, 401, 403, 404, 410, 416, 418, 451, 499, 501, 505, 599}) {
    EXPECT_FALSE(transientStatus(status)) << status;
  }
}

// The verdict depends on the kinds found along the whole chain of wrapped errors, not on the
// outermost one or on the text. A cancellation rules out a retry wherever it sits, even when it
// wraps a network failure.
TEST(Retry, NetworkFailuresAreTransientButNotCancellationOrOurOwnFailures) {
  const Error network = Error::of(ErrorKind::Network, "Recv failure: Connection reset by peer");
  // HttpRequest alone decides nothing: around a network failure it is transient, around a
  // cancellation further down it is not.
  const Error request = Error::wrap("Get \"http://127.0.0.1:1/x\": ", network, ErrorKind::HttpRequest);
  struct Case {
    const char* name;
    Error error;
    bool transient;
  } cases[] = {
      {"a request without a response", request, true},
      {"a body cut short", network, true},
      {"a stalled transfer", Error::of(ErrorKind::Network, "Operation too slow"), true},
      {"a short body", Error::wrap("chunk ", network), true},
      {"cancelled", cancelledError(), false},
      {"cancelled during the request",
       Error::wrap("Get \"http://127.0.0.1:1/x\": ", cancelledError(), ErrorKind::HttpRequest), false},
      {"the deadline", deadlineError(), false},
      {"a cancellation that wraps a network failure", Error::wrap("stopped: ", Error::wrap("x", network), ErrorKind::Cancelled), false},
      {"a full disk", Error::system(std::make_error_code(std::errc::no_space_on_device)), false},
      {"a refused range", Error::text("chunk HTTP/range mismatch: 404"), false},
      {"a corrupt chunk", Error::of(ErrorKind::Decode, "Data corruption detected"), false},
      {"an integrity failure", Error::text("chunk integrity failure"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(transientError(c.error), c.transient) << c.name;
}

// The current time is passed in, so a date turns into an exact wait: 08:49:47 less 08:49:37 gives
// 10 s. All three HTTP date forms are accepted, and spaces around a number are ignored.
TEST(Retry, RetryAfterIsReadAsSecondsOrAnHttpDate) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto now = system_clock::time_point(sys_days(1994y / November / 6)) + 8h + 49min + 37s;
  struct Case {
    const char* value;
    // Empty and 0 s are different answers. Empty means the header was unusable and the backoff
    // applies; 0 s, also the result for a past date, means retry at once. A number too big for 64
    // bits is still a number, so it gives the cap of 999999 s.
    std::optional<seconds> wait;
  } cases[] = {
      {"0", 0s},
      {"1", 1s},
      {" 120 ", 120s},
      {"86400", 86400s},
      {"99999999999999999999", 999999s},
      {"Sun, 06 Nov 1994 08:49:47 GMT", 10s},
      {"Sun, 06 Nov 1994 08:50:37 GMT", 60s},
      {"Mon, 07 Nov 1994 08:49:37 GMT", 86400s},
      {"Sunday, 06-Nov-94 08:49:57 GMT", 20s},
      {"Sun Nov  6 08:49:40 1994", 3s},
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0s},  // in the past
      {"Sat, 01 Jan 1994 00:00:00 GMT", 0s},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:47 UTC", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:47 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:47 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:47 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:47 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRetryAfter(c.value, now), c.wait) << c.value;
}

// Dates far from now, beyond what a clock counting nanoseconds holds (about 1678 to 2262): a
// date in the far future waits the cap, one in the far past not at all.
TEST(Retry, RetryAfterDatesFarAwayWaitTheCapOrNothing) {
  // The cap of 999999 s is a little over eleven and a half days, so 2087 reaches it although a
  // nanosecond clock could still hold that date.
  const RetryPolicy policy;
  const auto now = system_clock::time_point(sys_days(2026y / December / 18)) + 11h;
  struct Case {
    const char* value;
    std::optional<seconds> wait;
  } cases[] = {
      {"Fri, 31 Dec 9999 23:59:59 GMT", 999999s},
      {"Fri Dec 31 23:59:59 9999", 999999s},
      {"Sat, 12 Apr 2262 00:00:00 GMT", 999999s},
      {"Fri, 11 Apr 2262 23:47:16 GMT", 999999s},
      {"Wed, 31 Dec 2087 23:59:59 GMT", 999999s},
      {"Fri, 18 Dec 2026 11:00:30 GMT", 30s},
      {"Mon, 01 Jan 1600 00:00:00 GMT", 0s},
      {"Sat, 01 Jan 0000 00:00:00 GMT", 0s},
      {"Tue Sep 21 00:12:43 1677", 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto wait = parseRetryAfter(c.value, now);
    EXPECT_EQ(wait, c.wait);
    // Two limits apply in turn: the parser stops at 999999 s, then retryWait cuts that down to the
    // policy's own longest wait.
    if (wait && *wait >= 999999s) {
      EXPECT_EQ(retryWait(policy, 1, wait, 0.5), policy.LongestRetryAfter);
    }
  }
}

// The wait is the unit times a bound of 500 ms doubled for each failure after the first, with
// fractions of a millisecond dropped: 0.999 of 500 ms gives 499 ms. From the fifth failure on the
// bound stays at 8 s, and 400 failures must not overflow the doubling.
TEST(Retry, BackoffDoublesFromHalfASecondToEightWithFullJitter) {
  const RetryPolicy policy;
  struct Case {
    int failures;
    double unit;
    milliseconds wait;
  } cases[] = {
      {1, 0.0, 0ms},     {1, 0.5, 250ms},   {1, 0.999, 499ms}, {2, 0.5, 500ms},
      {3, 0.5, 1000ms},  {4, 0.5, 2000ms},  {5, 0.5, 4000ms},  {5, 0.999, 7992ms},
      {6, 0.5, 4000ms},  {20, 0.5, 4000ms}, {400, 0.999, 7992ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backoff(policy, c.failures, c.unit), c.wait) << c.failures << " " << c.unit;
  }
  // The server's Retry-After replaces the backoff, capped at a minute.
  EXPECT_EQ(retryWait(policy, 1, 7s, 0.5), 7000ms);
  // A zero from the server counts as a given wait; taken for a missing one, it would become the
  // 250 ms backoff.
  EXPECT_EQ(retryWait(policy, 1, 0s, 0.5), 0ms);
  EXPECT_EQ(retryWait(policy, 4, 3600s, 0.5), 60000ms);
  EXPECT_EQ(retryWait(policy, 4, std::nullopt, 0.5), 2000ms);
}

// One is excluded, so a jittered wait stays below its bound.
TEST(Retry, JitterStaysInItsRange) {
  for (int i = 0; i < 1000; ++i) {
    const double u = jitterUnit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

// The clock charges the time covered by waits, not their sum: 0 to 4 s costs 4, and 1 to 5 s adds
// only 1. Times are handed in, so nothing sleeps.
TEST(Retry, WaitsOfOneRunCountOnceWhenTheyOverlap) {
  RetryClock clock(10s);
  const auto t0 = RetryClock::Clock::time_point{} + 1000s;
  EXPECT_TRUE(clock.take(t0, 4s));
  EXPECT_TRUE(clock.take(t0 + 1s, 4s));  // overlaps: the stretch is 0..5 s
  EXPECT_EQ(clock.spent(), 5s);
  EXPECT_TRUE(clock.take(t0 + 2s, 2s));  // inside it: nothing more
  EXPECT_EQ(clock.spent(), 5s);
  EXPECT_TRUE(clock.take(t0 + 20s, 3s));  // a new stretch after a pause
  EXPECT_EQ(clock.spent(), 8s);
  EXPECT_FALSE(clock.take(t0 + 30s, 3s));  // 11 s: over the limit, not taken
  EXPECT_EQ(clock.spent(), 8s);
  // The refused wait left no charge behind, so a shorter one from the same moment still fits.
  // Reaching the limit exactly is allowed.
  EXPECT_TRUE(clock.take(t0 + 30s, 2s));
  EXPECT_EQ(clock.spent(), 10s);
  // The wait from 31 to 33 s adds just 1 s to the stretch ending at 32 s, but 11 s is over the
  // limit.
  EXPECT_FALSE(clock.take(t0 + 31s, 2s));  // would stretch the current wait past the limit
}

TEST(Retry, ARequestIsTriedSixTimesAtMostAndOnlyForTransientFailures) {
  const RetryPolicy policy;
  RetryClock clock(policy.RunWaiting);
  const auto now = RetryClock::Clock::now();
  {
    Retries retries(policy, clock);
    // Steps of 100 s keep the waits apart, so each is charged in full: 0.25, 0.5, 1, 2 and 4 s,
    // 7.75 s in all.
    for (int i = 1; i <= 5; ++i) {
      EXPECT_EQ(retries.next(true, std::nullopt, 0.5, now + i * 100s, std::nullopt),
                backoff(policy, i, 0.5))
          << i;
    }
    // The sixth failure is counted but gets no wait: one first try and five retries.
    EXPECT_EQ(retries.next(true, std::nullopt, 0.5, now + 600s, std::nullopt), std::nullopt);
    EXPECT_EQ(retries.failures(), 6);
  }
  {
    Retries retries(policy, clock);
    // A Retry-After does not make a final failure worth repeating.
    EXPECT_EQ(retries.next(false, 1s, 0.5, now, std::nullopt), std::nullopt);
  }
  {
    // A wait that would end after the deadline is not taken: the failure stands now.
    Retries retries(policy, clock);
    EXPECT_EQ(retries.next(true, 5s, 0.5, now + 1000s, now + 1004s), std::nullopt);
    // A wait refused for the deadline does not end the retries: 3 s ends at 1003 s, before the
    // deadline at 1004 s, and is granted.
    EXPECT_EQ(retries.next(true, 3s, 0.5, now + 1000s, now + 1004s), 3000ms);
  }
}

// Both requests draw on one clock. The first wait covers 0 to 60 s and the second 30 to 90 s,
// which uses up the 90 s although the waits add up to 120 s.
TEST(Retry, TheRunsWaitingBoundEndsRetriesOfEveryRequest) {
  RetryPolicy policy;
  policy.RunWaiting = 90s;
  RetryClock clock(policy.RunWaiting);
  const auto now = RetryClock::Clock::now();
  Retries first(policy, clock), second(policy, clock);
  EXPECT_EQ(first.next(true, 60s, 0.5, now, std::nullopt), 60000ms);
  EXPECT_EQ(second.next(true, 60s, 0.5, now + 30s, std::nullopt), 60000ms);  // ends at 90 s
  // This second failure would wait 500 ms, and even that goes past the bound.
  EXPECT_EQ(first.next(true, std::nullopt, 0.5, now + 90s, std::nullopt), std::nullopt);
  // A zero wait adds nothing to the time spent, so it is granted even with the bound used up.
  EXPECT_EQ(second.next(true, 0s, 0.5, now + 90s, std::nullopt), 0ms);
}

// The wait is printed in seconds with one decimal, also for zero and for a full minute.
TEST(Retry, TheNoticeSaysWhatWhenAndWhy) {
  EXPECT_EQ(retryLine({"latest.json", 1240ms, Error::text("manifest HTTP 503")}),
            "retrying latest.json in 1.2 s: manifest HTTP 503");
  EXPECT_EQ(retryLine({"chunk 00ff", 60000ms, Error::of(ErrorKind::Network, "Connection reset")}),
            "retrying chunk 00ff in 60.0 s: Connection reset");
  EXPECT_EQ(retryLine({"chunk 00ff", 0ms, Error::text("x")}), "retrying chunk 00ff in 0.0 s: x");
}

}  // namespace
}  // namespace sk::updater
