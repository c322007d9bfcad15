/*
 * Decides whether a failed request is tried again and how long to wait first. A server's
 * Retry-After value, given as seconds or as an HTTP date, becomes a duration; one that cannot be
 * read yields nullopt, so the wait falls back to jittered exponential backoff. Retries::next ties
 * this together: it counts the failure, picks the wait, and grants it only if it fits the caller's
 * deadline and the RetryClock's budget.
 */
#include "release/updater/net/retry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <random>
#include <vector>

namespace sk::updater {
namespace {

using namespace std::chrono;

// Anything longer than this is as good as "longer than the cap" (11 days and more).
constexpr seconds kLongestRead{999999};

bool digits(std::string_view s) {
  // Signs and points are refused here because from_chars would accept "-5" and read "1.5" as 1.
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<int> number(std::string_view s) {
  int value = 0;
  // Nine digits always fit an int, so the from_chars below cannot overflow and its result goes
  // unchecked.
  if (!digits(s) || s.size() > 9) return std::nullopt;
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value;
}

std::optional<unsigned> monthOf(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (unsigned m = 0; m < kMonths.size(); ++m) {
    if (kMonths[m] == name) return m + 1;
  }
  return std::nullopt;
}

// "hh:mm:ss" as a time of day.
std::optional<seconds> timeOfDay(std::string_view s) {
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return std::nullopt;
  const auto h = number(s.substr(0, 2)), m = number(s.substr(3, 2)), sec = number(s.substr(6, 2));
  // Second 60 admits a leap second: "23:59:60" becomes 86400 s, the first second of the next day.
  if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
  return hours(*h) + minutes(*m) + seconds(*sec);
}

// Counted in seconds: the system clock counts nanoseconds, which hold only the years from about
// 1678 to 2262, and a server may name any year up to 9999.
std::optional<sys_seconds> moment(int y, unsigned month, int d, std::string_view time) {
  const year_month_day date{year(y), std::chrono::month(month), day(static_cast<unsigned>(d))};
  const auto t = timeOfDay(time);
  // Must come before sys_days, which would roll 31 Feb over into March instead of failing.
  if (!date.ok() || !t) return std::nullopt;
  return sys_seconds(sys_days(date)) + *t;
}

// The words of a date, split at spaces (runs of spaces count once).
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto start = s.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    const auto end = std::min(s.find(' ', start), s.size());
    out.push_back(s.substr(start, end - start));
    pos = end;
  }
  return out;
}

// IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT" or
// asctime "Sun Nov  6 08:49:37 1994". The weekday is not checked against the date.
std::optional<sys_seconds> httpDate(std::string_view s) {
  const auto w = words(s);
  if (w.size() == 6 && w[0].size() == 4 && w[0].back() == ',' && w[5] == "GMT" &&
      w[1].size() == 2 && w[3].size() == 4) {
    const auto d = number(w[1]), y = number(w[3]);
    const auto m = monthOf(w[2]);
    if (d && y && m) return moment(*y, *m, *d, w[4]);
  }
  // The size test comes before the indexing: "06-Nov-94" has nine characters, with its dashes at 2
  // and 6.
  if (w.size() == 4 && w[0].size() > 4 && w[0].back() == ',' && w[3] == "GMT" && w[1].size() == 9 &&
      w[1][2] == '-' && w[1][6] == '-') {
    const auto d = number(w[1].substr(0, 2)), yy = number(w[1].substr(7, 2));
    const auto m = monthOf(w[1].substr(3, 3));
    // Two-digit years name the nearest year: 70-99 the past century, the rest this one.
    if (d && yy && m) return moment(*yy >= 70 ? 1900 + *yy : 2000 + *yy, *m, *d, w[2]);
  }
  if (w.size() == 5 && w[0].size() == 3 && (w[2].size() == 1 || w[2].size() == 2) &&
      w[4].size() == 4) {
    const auto d = number(w[2]), y = number(w[4]);
    const auto m = monthOf(w[1]);
    if (d && y && m) return moment(*y, *m, *d, w[3]);
  }
  return std::nullopt;
}

}  // namespace

bool transientStatus(int status) {
  switch (status) {
    case 408: case 429: case 500: case 502: case 503: case 504: return true;
    default: return false;
  }
}

bool transientError(const Error& error) {
  // Tested first so that an error which is also of kind Network is still final once the caller's
  // context has ended.
  if (error.is(ErrorKind::Cancelled) || error.is(ErrorKind::Deadline)) return false;
  return error.is(ErrorKind::Network);
}

std::optional<seconds> parseRetryAfter(std::string_view value, system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (digits(value)) {
    // Keeps number() within its nine digits, so the dereference below always has a value.
    if (value.size() > 6) return kLongestRead;
    return seconds(*number(value));
  }
  const auto when = httpDate(value);
  if (!when) return std::nullopt;
  // Compared in seconds, never in the clock's own unit (see moment).
  const sys_seconds from = floor<seconds>(now);
  // A date already past means retry at once, unlike nullopt, which means backoff.
  if (*when <= from) return seconds(0);
  return std::min(*when - from, kLongestRead);
}

milliseconds backoff(const RetryPolicy& policy, int failures, double unit) {
  milliseconds ceiling = policy.FirstBackoff;
  // Stops doubling at the cap, so a large failure count cannot overflow. With 500 ms first and a 3
  // s cap, the fourth failure reaches 4 s, cut to 3 s below; a unit of 0.5 then gives 1.5 s.
  for (int i = 1; i < failures && ceiling < policy.LongestBackoff; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, policy.LongestBackoff);
  unit = std::clamp(unit, 0.0, 1.0);
  return milliseconds(static_cast<std::int64_t>(static_cast<double>(ceiling.count()) * unit));
}

milliseconds retryWait(const RetryPolicy& policy, int failures, std::optional<seconds> retryAfter,
                       double unit) {
  // The server's wait replaces backoff entirely: no jitter, and a cap of its own.
  if (retryAfter) return std::min<milliseconds>(*retryAfter, policy.LongestRetryAfter);
  return backoff(policy, failures, unit);
}

// Charges a wait to the budget, counting overlapping waits once. from_ to until_ is the current
// run, closed_ the sum of earlier runs. With a 10 s limit, 4 s taken at 0 and 4 s at 2 spend 6 s;
// 5 s more at 20 would make 11 and is refused.
bool RetryClock::take(Clock::time_point now, milliseconds wait) {
  std::lock_guard lock(mutex_);
  const auto end = now + wait;
  Clock::duration total = closed_;
  if (from_ && now <= *until_) {
    total += std::max(*until_, end) - *from_;
  } else {
    if (from_) total += *until_ - *from_;
    total += wait;
  }
  // Nothing has been changed yet, so a refused wait costs no budget.
  if (total > limit_) return false;
  if (from_ && now <= *until_) {
    until_ = std::max(*until_, end);
  } else {
    if (from_) closed_ += *until_ - *from_;
    from_ = now;
    until_ = end;
  }
  return true;
}

RetryClock::Clock::duration RetryClock::spent() const {
  std::lock_guard lock(mutex_);
  return closed_ + (from_ ? *until_ - *from_ : Clock::duration(0));
}

std::optional<milliseconds> Retries::next(bool transient, std::optional<seconds> retryAfter,
                                          double unit, Clock::time_point now,
                                          std::optional<Clock::time_point> deadline) {
  ++failures_;
  // The failure just counted is included: with Attempts at 3, the third failure ends the retries
  // after two waits.
  if (!transient || failures_ >= policy_.Attempts) return std::nullopt;
  const milliseconds wait = retryWait(policy_, failures_, retryAfter, unit);
  if (deadline && now + wait >= *deadline) return std::nullopt;
  // Comes last because it spends budget, which a wait refused above must not do.
  if (!clock_.take(now, wait)) return std::nullopt;
  return wait;
}

std::string retryLine(const RetryNotice& notice) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(notice.Wait.count()) / 1000.0);
  return "retrying " + notice.What + " in " + seconds + " s: " + notice.Cause.message();
}

std::optional<seconds> retryAfterOf(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  return parseRetryAfter(*header, system_clock::now());
}

double jitterUnit() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  // The generator is shared by all threads and is not safe for concurrent use.
  std::lock_guard lock(mutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace sk::updater
