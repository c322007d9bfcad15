#include "common/context.h"

#include <atomic>
#include <thread>

namespace sk {

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  // 0 running, 1 cancelled, 2 deadline passed (set once, by whichever comes first).
  std::atomic<int> ended{0};
};

Error cancelledError() { return Error::of(ErrorKind::Cancelled, "context canceled"); }
Error deadlineError() { return Error::of(ErrorKind::Deadline, "context deadline exceeded"); }

Context::Context() : state_(std::make_shared<State>()) {}
Context::Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

Context Context::child() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  return Context(std::move(s));
}

Context Context::withDeadline(Clock::time_point deadline) const {
  Context c = child();
  c.state_->deadline = deadline;
  return c;
}

Context Context::withTimeout(Clock::duration timeout) const {
  return withDeadline(Clock::now() + timeout);
}

void Context::cancel() const {
  int expected = 0;
  state_->ended.compare_exchange_strong(expected, 1);
}

std::optional<Error> Context::err() const {
  const auto now = Clock::now();
  for (State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    int ended = s->ended.load();
    if (ended == 0 && s->deadline && now >= *s->deadline) {
      int expected = 0;
      s->ended.compare_exchange_strong(expected, 2);
      ended = s->ended.load();
    }
    if (ended == 1) return cancelledError();
    if (ended == 2) return deadlineError();
  }
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::optional<Clock::time_point> earliest;
  for (State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!earliest || *s->deadline < *earliest)) earliest = s->deadline;
  }
  return earliest;
}

bool Context::sleepFor(Clock::duration d) const {
  const auto until = Clock::now() + d;
  while (!done()) {
    const auto now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(5)));
  }
  return false;
}

}  // namespace sk
