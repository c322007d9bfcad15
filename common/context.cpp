#include "common/context.h"

#include <atomic>
#include <mutex>

namespace sk {

namespace {

// Passes a parent's cancellation on to a child's stop source.
struct Forward {
  std::stop_source to;
  void operator()() const { to.request_stop(); }
};

}  // namespace

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  // 0 running, 1 cancelled, 2 deadline passed (set once, by whichever comes first).
  std::atomic<int> ended{0};
  std::stop_source stop;
  // Declared last, so it is unregistered from the parent first.
  std::optional<std::stop_callback<Forward>> fromParent;
};

Error cancelledError() { return Error::of(ErrorKind::Cancelled, "context canceled"); }
Error deadlineError() { return Error::of(ErrorKind::Deadline, "context deadline exceeded"); }

Context::Context() : state_(std::make_shared<State>()) {}
Context::Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

Context Context::child() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->fromParent.emplace(state_->stop.get_token(), Forward{s->stop});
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
  state_->stop.request_stop();
}

std::stop_token Context::token() const { return state_->stop.get_token(); }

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
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  const auto end = std::min(until, deadline().value_or(until));
  never.wait_until(lock, token(), end, [] { return false; });
  return !done() && Clock::now() >= until;
}

}  // namespace sk
