#pragma once
// The cancellation context: a handle shared by an operation and the code that may stop it.
// A context ends when it is cancelled, when its deadline passes, or when its parent ends;
// err() then says which. Copies share one state; children never end their parent.
// Waiting never polls: a cancellation wakes every wait() at once through the context's stop
// token, and a wait ends at the deadline itself.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <stop_token>

#include "common/error.h"

namespace sk {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends unless cancelled.
  Context();

  // A child that ends with this context, or earlier when cancelled itself.
  Context child() const;
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const;

  // Ends this context and every child; later calls keep the first reason.
  void cancel() const;

  // Empty while the context runs; afterwards a Cancelled ("context canceled") or
  // Deadline ("context deadline exceeded") error.
  std::optional<Error> err() const;
  bool done() const { return err().has_value(); }

  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> deadline() const;

  // Sleeps for up to `d`; returns early (false) when the context ends.
  bool sleepFor(Clock::duration d) const;

  // Stop is requested on this token when this context or an ancestor is cancelled (not when a
  // deadline passes: that is waited for). A std::stop_callback on it wakes other waiters, such
  // as a libcurl multi handle.
  std::stop_token token() const;

  // Waits on `cv` with `lock` held until `ready()` holds or the context ends; `ready()`.
  // Whoever makes `ready()` true notifies `cv`.
  template <class Lock, class Ready>
  bool wait(std::condition_variable_any& cv, Lock& lock, Ready ready) const {
    if (const auto until = deadline()) return cv.wait_until(lock, token(), *until, ready);
    return cv.wait(lock, token(), ready);
  }

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

Error cancelledError();
Error deadlineError();

}  // namespace sk
