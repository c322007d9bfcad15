#pragma once
// The cancellation context: a handle shared by an operation and the code that may stop it.
// A context ends when it is cancelled, when its deadline passes, or when its parent ends;
// err() then says which. Copies share one state; children never end their parent.
#include <chrono>
#include <memory>
#include <optional>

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

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

Error cancelledError();
Error deadlineError();

}  // namespace sk
