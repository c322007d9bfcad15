/*
 * Ends the test program when a marked wait outlives its bound. A WaitingFor adds an entry with its
 * deadline to the single Watch and removes it when destroyed; a detached thread sleeps until the
 * earliest deadline and exits the process if that entry is still there. One mutex guards the map
 * shared by the tests and the thread.
 */
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace sk::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Wait {
  std::string test;
  std::string what;
  std::chrono::milliseconds bound;
  Clock::time_point until;
};

// The waits marked now, watched by one thread that lives as long as the program.
class Watch {
 public:
  static Watch& instance() {
    static Watch* watch = new Watch;  // never destroyed: its thread may outlive main
    return *watch;
  }

  std::uint64_t add(Wait wait) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    waits_.emplace(id, std::move(wait));
    // The new wait may end sooner than the one the thread sleeps for, so the thread must wake and
    // choose again.
    changed_.notify_all();
    return id;
  }

  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    waits_.erase(id);
  }

 private:
  // The body runs after all members are initialised, so the thread can lock the mutex at once.
  Watch() { std::thread([this] { run(); }).detach(); }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const Wait* first = nullptr;
      for (const auto& [id, w] : waits_) {
        if (first == nullptr || w.until < first->until) first = &w;
      }
      if (first == nullptr) {
        changed_.wait(lock);
        continue;
      }
      if (Clock::now() < first->until) {
        changed_.wait_until(lock, first->until);
        continue;
      }
      std::fprintf(stderr, "%s: still waiting for %s after %.1f s; ending the test program\n",
                   first->test.c_str(), first->what.c_str(),
                   static_cast<double>(first->bound.count()) / 1000.0);
      std::fflush(stderr);
      // _Exit runs no destructors or exit handlers, which could block on the hung thread; it need
      // not flush streams either, hence the fflush.
      std::_Exit(1);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Wait> waits_;
  std::uint64_t next_ = 1;
};

std::string currentTest() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // GoogleTest has no current test between tests, as in suite set-up.
  if (info == nullptr) return "(outside a test)";
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

WaitingFor::WaitingFor(std::string what, std::chrono::milliseconds bound)
    : id_(Watch::instance().add({currentTest(), std::move(what), bound, Clock::now() + bound})) {}

WaitingFor::~WaitingFor() { Watch::instance().remove(id_); }

void startWatching() { static_cast<void>(Watch::instance()); }

}  // namespace sk::test
