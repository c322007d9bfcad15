/*
 * Builds small closures that alter a Reply, and a plan that hands them to matching requests. The
 * plan keeps its prefix, fault list and counter in one shared State, so a hook still works after
 * the plan object is gone and the plan's count follows what the hook dealt. A request that does
 * not match, or comes after the list is used up, leaves its reply untouched.
 */
#include "tests/support/faults.h"

#include <mutex>

namespace sk::test {
namespace fault {

Fault cutAfter(std::size_t bytes) {
  return [bytes](Reply& r) { r.DropAfter = bytes; };
}

Fault cutHalfway() {
  // Rounds down: a body of 5 bytes is cut after 2.
  return [](Reply& r) { r.DropAfter = r.Body.size() / 2; };
}

Fault closeBeforeAnyByte() {
  return [](Reply& r) { r.CloseBeforeHeaders = true; };
}

Fault resetAfter(std::size_t bytes) {
  return [bytes](Reply& r) { r.ResetAfter = bytes; };
}

Fault stallAfter(std::size_t bytes) {
  return [bytes](Reply& r) { r.StallAfter = bytes; };
}

Fault status(int code, std::optional<std::string> retryAfter) {
  return [code, retryAfter](Reply& r) {
    r.Status = code;
    r.Body = "status " + std::to_string(code) + "\n";
    // The replacement body is no slice of a file, so a range header left here would contradict it.
    r.removeHeader("Content-Range");
    if (retryAfter) r.setHeader("Retry-After", *retryAfter);
  };
}

Fault corrupt() {
  return [](Reply& r) {
    // XOR with a non-zero constant is sure to change the byte, and the length stays the same.
    if (!r.Body.empty()) r.Body[r.Body.size() / 2] = static_cast<char>(r.Body[r.Body.size() / 2] ^ 0x5a);
  };
}

}  // namespace fault

struct FaultPlan::State {
  std::mutex mutex;
  std::string prefix;
  std::vector<Fault> faults;
  bool repeat = false;
  std::size_t dealt = 0;
};

FaultPlan::FaultPlan(std::string targetPrefix, std::vector<Fault> faults)
    : state_(std::make_shared<State>()) {
  state_->prefix = std::move(targetPrefix);
  state_->faults = std::move(faults);
}

FaultPlan FaultPlan::always(std::string targetPrefix, Fault fault) {
  FaultPlan plan(std::move(targetPrefix), {std::move(fault)});
  plan.state_->repeat = true;
  return plan;
}

Server::Hook FaultPlan::hook() const {
  return [state = state_](const HttpRequestRecord& request, Reply& reply) {
    Fault fault;
    {
      std::lock_guard lock(state->mutex);
      // Tested before the counter moves, so other requests use up no fault.
      if (!request.Target.starts_with(state->prefix)) return;
      if (!state->repeat && state->dealt >= state->faults.size()) return;
      fault = state->faults[state->repeat ? 0 : state->dealt];
      ++state->dealt;
    }
    // Runs after the lock is released; an empty Fault counts as dealt but changes nothing.
    if (fault) fault(reply);
  };
}

std::size_t FaultPlan::dealt() const {
  std::lock_guard lock(state_->mutex);
  return state_->dealt;
}

}  // namespace sk::test
