#pragma once
// A bound on a test's waits. A wait that ends in moments when all is well (a cancelled request,
// a thread that should stop) but hangs when something is lost fails the test program within
// seconds, naming the test and what it waited for, instead of holding CI until its time limit.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace sk::test {

// Marks a wait for as long as it lives. When it outlives `bound`, the program prints
// "<test>: still waiting for <what> after <bound> s" to stderr and ends with exit code 1: the
// hung thread cannot be stopped, so the program cannot go on.
class WaitingFor {
 public:
  explicit WaitingFor(std::string what,
                      std::chrono::milliseconds bound = std::chrono::seconds(30));
  ~WaitingFor();
  WaitingFor(const WaitingFor&) = delete;
  WaitingFor& operator=(const WaitingFor&) = delete;

 private:
  std::uint64_t id_;
};

// Starts the thread that watches the waits, which otherwise starts with the first wait: a test
// that counts the program's threads calls it before its first count.
void startWatching();

// Runs `f` under a WaitingFor and returns what it returns.
template <class F>
decltype(auto) within(std::chrono::milliseconds bound, std::string what, F&& f) {
  WaitingFor waiting(std::move(what), bound);
  return std::forward<F>(f)();
}

}  // namespace sk::test
