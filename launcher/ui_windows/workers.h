#pragma once
// What the window thread and its worker tasks share: a bounded queue of closures and a wait
// group. Portable, so that it is tested natively.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "common/context.h"

namespace sk::launcher {

// A first-in first-out queue that holds at most `capacity` items.
template <class T>
class closureQueue {
 public:
  explicit closureQueue(std::size_t capacity) : capacity_(capacity) {}

  // Queues the item unless the queue is full; never waits.
  bool tryPush(T item) {
    std::lock_guard lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    return true;
  }

  // Waits for room until the item is queued (true) or ctx has ended (false; the item is
  // dropped): a cancellation wakes the wait at once.
  bool push(T item, const Context& ctx) {
    std::unique_lock lock(mu_);
    if (!ctx.wait(room_, lock, [&] { return items_.size() < capacity_; })) return false;
    if (ctx.done()) return false;
    items_.push_back(std::move(item));
    return true;
  }

  // Takes the oldest item without waiting.
  std::optional<T> tryPop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return item;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any room_;
  std::deque<T> items_;
};

// Counts running worker tasks.
class waitGroup {
 public:
  void add(int n = 1) {
    std::lock_guard lock(mu_);
    n_ += n;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--n_ <= 0) cv_.notify_all();
  }
  // True when the count reached zero within the limit.
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return n_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

}  // namespace sk::launcher
