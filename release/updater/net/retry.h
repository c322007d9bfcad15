#pragma once
// When and how long the updater waits before it asks the server again. Pure rules, no
// transfer: which failures may get better by themselves, the backoff between attempts, the
// server's Retry-After, and the bound on the time one run spends waiting.
//
// A request is tried at most `Attempts` times. Between two attempts it waits what the server
// asked for with Retry-After (capped), else a random time of up to FirstBackoff, doubling with
// each failure up to LongestBackoff ("full jitter": many clients that failed together do not
// come back together). Waits of one run are counted on one clock; once the time spent waiting
// would exceed RunWaiting, or a wait would end after the context's deadline, the last failure
// stands.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"

namespace sk::updater {

struct RetryPolicy {
  int Attempts = 6;  // per request, the first one included
  std::chrono::milliseconds FirstBackoff{500};
  std::chrono::milliseconds LongestBackoff{8000};
  std::chrono::milliseconds LongestRetryAfter{60000};
  std::chrono::milliseconds RunWaiting{120000};  // all waits of one run together
};

// A transfer that receives less than `MinBytesPerSecond` on average over `Window` (no byte at
// all, or a trickle) has stalled: it ends as a network failure, which a retry resumes. A
// window of zero turns the check off.
struct StallRule {
  std::chrono::seconds Window{30};
  long MinBytesPerSecond = 1024;
};

// What a retry is about to wait for, for whoever tells the player.
struct RetryNotice {
  std::string What;  // "chunk <digest>", "latest.json"
  std::chrono::milliseconds Wait{0};
  Error Cause;  // the failure that is retried
};
using RetryFn = std::function<void(const RetryNotice&)>;

// "retrying <what> in <N> s: <cause>", N in seconds with one decimal.
std::string retryLine(const RetryNotice& notice);

// How the requests of one HTTP client ride out a bad network.
struct Resilience {
  RetryPolicy Retries;
  StallRule Stall;
  RetryFn OnRetry;  // may be empty; called on the thread that retries
};

// HTTP statuses that say "not now" rather than "never": 408, 429, 500, 502, 503, 504.
bool transientStatus(int status);

// A failure of the network itself (resolving, connecting, a reset or closed connection, a time
// limit, a stalled transfer), which a new attempt may not meet. Never a cancellation or a
// passed deadline of the context, and never a failure of ours (disk, decoding, checks).
bool transientError(const Error& error);

// The wait a Retry-After header asks for: delta-seconds ("120") or an HTTP-date (IMF-fixdate,
// or the obsolete RFC 850 and asctime forms, any year up to 9999), measured from `now`; a date in
// the past asks for no wait, and a wait longer than 999999 s (delta or date) reads as 999999 s,
// well beyond any cap. Nothing when the value is neither.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// The backoff before the next attempt after `failures` failed attempts (1 or more): `unit`
// (in [0, 1), drawn at random by the caller) of min(LongestBackoff, FirstBackoff * 2^(failures-1)).
std::chrono::milliseconds backoff(const RetryPolicy& policy, int failures, double unit);

// The wait one failed attempt asks for: Retry-After when the server gave one (capped at
// LongestRetryAfter), else the backoff.
std::chrono::milliseconds retryWait(const RetryPolicy& policy, int failures,
                                    std::optional<std::chrono::seconds> retryAfter, double unit);

// The time one run spends waiting to retry, counted once however many requests wait at the
// same time: the length of the union of all waits taken. Safe for use from several threads.
class RetryClock {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RetryClock(std::chrono::milliseconds limit) : limit_(limit) {}

  // Takes a wait of `wait` starting at `now` when the run's waiting stays within the limit;
  // false (and nothing taken) when it would not.
  bool take(Clock::time_point now, std::chrono::milliseconds wait);
  // The waiting taken so far, including the parts still ahead.
  Clock::duration spent() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::milliseconds limit_;
  Clock::duration closed_{0};  // waits that ended before the current stretch began
  std::optional<Clock::time_point> from_, until_;  // the current stretch of waiting
};

// One request's attempts under a policy and its run's clock.
class Retries {
 public:
  using Clock = RetryClock::Clock;
  // `clock` must outlive this.
  Retries(const RetryPolicy& policy, RetryClock& clock) : policy_(policy), clock_(clock) {}

  // After a failed attempt: the wait before the next one, or nothing when the failure stands
  // (not transient, attempts used up, the run's waiting spent, or the wait would end after
  // `deadline`). `unit` as for backoff.
  std::optional<std::chrono::milliseconds> next(bool transient,
                                                std::optional<std::chrono::seconds> retryAfter,
                                                double unit, Clock::time_point now,
                                                std::optional<Clock::time_point> deadline);
  int failures() const { return failures_; }

 private:
  RetryPolicy policy_;
  RetryClock& clock_;
  int failures_ = 0;
};

// A number in [0, 1) for the jitter of backoff, from a generator shared by the process.
double jitterUnit();

// The wait a response's Retry-After header asks for, from now; nothing without a usable one.
std::optional<std::chrono::seconds> retryAfterOf(const std::optional<std::string>& header);

// A failed attempt: the error that stands when it is not retried, and what a retry needs.
struct Failure {
  Error error;
  bool transient = false;
  std::optional<std::chrono::seconds> retryAfter;
};
template <class T>
using Attempted = std::expected<T, Failure>;

// Runs `attempt` (returning Attempted<T>) until it succeeds or its failure stands, waiting
// between attempts as `retries` says; each wait is announced through resilience.OnRetry with
// `what`. A cancellation ends a wait at once with the context's error; a wait that would pass
// the context's deadline is not begun.
template <class T, class Attempt>
Result<T> retrying(const Context& context, const Resilience& resilience, RetryClock& clock,
                   const std::string& what, Attempt attempt) {
  Retries retries(resilience.Retries, clock);
  for (;;) {
    Attempted<T> got = attempt();
    if (got) return std::move(*got);
    const auto wait = retries.next(got.error().transient, got.error().retryAfter, jitterUnit(),
                                   Retries::Clock::now(), context.deadline());
    if (!wait) return fail(std::move(got.error().error));
    if (resilience.OnRetry) resilience.OnRetry({what, *wait, got.error().error});
    if (!context.sleepFor(*wait)) {
      if (auto e = context.err()) return fail(*e);
      return fail(std::move(got.error().error));
    }
  }
}

}  // namespace sk::updater
