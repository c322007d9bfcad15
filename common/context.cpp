#include "common/context.h"

#include <atomic>
#include <map>
#include <thread>

namespace sk {

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  // 0 running, 1 cancelled, 2 deadline passed (set once, by whichever comes first).
  std::atomic<int> ended{0};

  std::mutex mutex;
  std::condition_variable settled;  // a hook's function has returned
  bool stopped = false;             // cancel has begun running the hooks
  std::thread::id runner;           // the thread that runs them
  std::uint64_t running = 0;        // the hook whose function runs now
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> hooks;

  // Passes the parent's cancellation on to this context. Declared last, so it is unregistered
  // from the parent first.
  CancelHook fromParent;

  // Marks the context cancelled and runs its hooks, once; a second call returns at once.
  void stop() {
    int expected = 0;
    ended.compare_exchange_strong(expected, 1);
    std::unique_lock lock(mutex);
    if (stopped) return;
    stopped = true;
    runner = std::this_thread::get_id();
    while (!hooks.empty()) {
      auto hook = hooks.extract(hooks.begin());
      running = hook.key();
      lock.unlock();
      hook.mapped()();
      hook = {};
      lock.lock();
      running = 0;
      settled.notify_all();
    }
  }

  // Adds a hook; false (nothing added) when the hooks have run already.
  bool add(std::uint64_t& id, std::function<void()>& fn) {
    std::lock_guard lock(mutex);
    if (stopped) return false;
    id = nextId++;
    hooks.emplace(id, std::move(fn));
    return true;
  }

  void remove(std::uint64_t id) {
    std::unique_lock lock(mutex);
    if (hooks.erase(id) > 0) return;
    if (running == id && runner == std::this_thread::get_id()) return;  // from inside itself
    settled.wait(lock, [&] { return running != id; });
  }
};

Context::CancelHook::CancelHook(std::shared_ptr<State> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

Context::CancelHook::CancelHook(CancelHook&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Context::CancelHook& Context::CancelHook::operator=(CancelHook&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Context::CancelHook::reset() {
  if (state_) state_->remove(id_);
  state_.reset();
  id_ = 0;
}

Error cancelledError() { return Error::of(ErrorKind::Cancelled, "context canceled"); }
Error deadlineError() { return Error::of(ErrorKind::Deadline, "context deadline exceeded"); }

Context::Context() : state_(std::make_shared<State>()) {}
Context::Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

Context Context::child() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  // The child is held only weakly: a child whose last copy is gone is not kept alive by its
  // parent, and its state unregisters this hook (waiting for a running one) as it goes.
  s->fromParent = onCancel([weak = std::weak_ptr<State>(s)] {
    if (auto child = weak.lock()) child->stop();
  });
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

void Context::cancel() const { state_->stop(); }

Context::CancelHook Context::onCancel(std::function<void()> fn) const {
  std::uint64_t id = 0;
  if (!state_->add(id, fn)) {
    fn();
    return {};
  }
  return CancelHook(state_, id);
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
  const auto end = std::min(until, deadline().value_or(until));
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
  CancelHook hook = onCancel([&] {
    std::lock_guard lock(mutex);
    woken = true;
    wake.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    wake.wait_until(lock, end, [&] { return woken; });
  }
  hook.reset();
  return !done() && Clock::now() >= until;
}

}  // namespace sk
