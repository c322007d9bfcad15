#pragma once
// Faults for the loopback server's answers, and a plan that deals them out to requests: the
// requests whose target begins with a prefix get the plan's faults one by one, in the order
// they arrive; later ones are answered as the store would. What each request asked (its Range)
// and what its answer delivered stay in the server's request log.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/server.h"

namespace sk::test {

// Changes one answer.
using Fault = std::function<void(Reply&)>;

namespace fault {
// The headers and the first `bytes` body bytes, then the connection closes.
Fault cutAfter(std::size_t bytes);
// The headers and half the body, then the connection closes.
Fault cutHalfway();
// The connection closes before a single byte of the answer.
Fault closeBeforeAnyByte();
// The headers and the first `bytes` body bytes, then the connection is reset.
Fault resetAfter(std::size_t bytes);
// The headers and the first `bytes` body bytes, then nothing until the client goes away.
Fault stallAfter(std::size_t bytes);
// Another status with a short body and, when given, a Retry-After header.
Fault status(int code, std::optional<std::string> retryAfter = std::nullopt);
// The whole answer with one byte of its body changed.
Fault corrupt();
}  // namespace fault

class FaultPlan {
 public:
  FaultPlan(std::string targetPrefix, std::vector<Fault> faults);
  // A plan that gives every matching request the same fault.
  static FaultPlan always(std::string targetPrefix, Fault fault);

  // The hook to give the server; the plan's state is shared with it.
  Server::Hook hook() const;
  // Faults dealt so far.
  std::size_t dealt() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sk::test
