#pragma once
// The cancellation context: a handle shared by an operation and the code that may stop it.
// A context ends when it is cancelled, when its deadline passes, or when its parent ends;
// err() then says which. Copies share one state; children never end their parent.
// Waiting never polls: a cancellation wakes every wait() at once through the context's cancel
// hooks, and a wait ends at the deadline itself.
//
// The hooks are the context's own list, not std::stop_callback: ending a std::stop_callback
// whose function runs on another thread waits on a std::binary_semaphore, and where libstdc++
// has no futex (MinGW) that wait can miss its wake-up and never return. Ending a hook here
// waits on a plain mutex and condition variable.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/error.h"

namespace sk {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  struct State;

  // A function that runs when a context is cancelled, registered for as long as the hook lives
  // (onCancel).
  class CancelHook {
   public:
    CancelHook() = default;
    CancelHook(CancelHook&& other) noexcept;
    CancelHook& operator=(CancelHook&& other) noexcept;
    ~CancelHook() { reset(); }

    // Unregisters the function. When it is running on another thread, waits until it has
    // returned; from inside the function itself, returns at once.
    void reset();

   private:
    friend class Context;
    CancelHook(std::shared_ptr<State> state, std::uint64_t id);
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // A context that never ends unless cancelled.
  Context();

  // A child that ends with this context, or earlier when cancelled itself.
  Context child() const;
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const;

  // Ends this context and every child; later calls keep the first reason. The hooks of this
  // context and its children run on this thread before it returns (unless another thread's
  // cancel runs them).
  void cancel() const;

  // Empty while the context runs; afterwards a Cancelled ("context canceled") or
  // Deadline ("context deadline exceeded") error.
  std::optional<Error> err() const;
  bool done() const { return err().has_value(); }

  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> deadline() const;

  // Sleeps for up to `d`; returns early (false) when the context ends.
  bool sleepFor(Clock::duration d) const;

  // Runs `fn` once, on the cancelling thread, when this context or an ancestor is cancelled (not
  // when a deadline passes: that is waited for), as long as the returned hook lives; at once, on
  // this thread, when that has happened already. Wakes other waiters, such as a libcurl multi
  // handle. `fn` must not wait for a thread that may be ending the hook.
  [[nodiscard]] CancelHook onCancel(std::function<void()> fn) const;

  // Waits on `cv` with `lock` held until `ready()` holds or the context ends; `ready()`.
  // Whoever makes `ready()` true notifies `cv`.
  template <class Lock, class Ready>
  bool wait(std::condition_variable_any& cv, Lock& lock, Ready ready) const {
    // The cancel hook takes `gate` before it notifies, and the waiter lets go of `gate` only
    // once `cv` holds its own mutex (condition_variable_any takes it before it unlocks the lock
    // it is given): a cancellation between the check and the wait cannot be missed. The hook
    // takes nothing the caller holds, so ending it with `lock` held cannot deadlock.
    std::mutex gate;
    bool woken = false;
    CancelHook hook = onCancel([&] {
      {
        std::lock_guard hold(gate);
        woken = true;
      }
      cv.notify_all();
    });
    struct Both {
      Lock& outer;
      std::mutex& gate;
      void lock() {
        outer.lock();
        gate.lock();
      }
      void unlock() {
        gate.unlock();
        outer.unlock();
      }
    } both{lock, gate};
    const auto until = deadline();
    gate.lock();
    while (!ready() && !woken && !done()) {
      if (until) {
        cv.wait_until(both, *until);
      } else {
        cv.wait(both);
      }
    }
    gate.unlock();
    hook.reset();
    return ready();
  }

 private:
  explicit Context(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

Error cancelledError();
Error deadlineError();

}  // namespace sk
