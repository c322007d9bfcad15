#pragma once
// How commands, operations and update checks change the window's model. Portable and free of
// threads and system calls: the Windows side runs the workers and applies these rules on the
// window thread, so they are tested natively.
//
// checkSeq is the generation of checks and operations: it grows at every operation start, every
// check start and every channel switch, and a check result is applied only while it still has
// the value its check was given.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "launcher/view/view.h"
#include "release/updater/net/retry.h"
#include "release/updater/state.h"

namespace sk::launcher {

// What a command name asks for.
struct activation {
  enum kindOf { nothing, cancelling, switching, checking, starting } kind = nothing;
  std::string action;   // starting: the action to run
  std::string channel;  // switching: the new channel; starting: the channel to run it on
};
activation classify(const model& m, const std::string& name);

// Switches the selected channel (when idle and different): empties the last outcome and the
// check and raises checkSeq. False when nothing changed.
bool switchChannel(model& m, std::int64_t& checkSeq, const std::string& channel);

// Marks the operation as running. False (and no change) while one runs or after a launch.
bool beginOperation(model& m, std::int64_t& checkSeq, const std::string& action);

// What the window does after an operation ended.
enum class followUp { none, closeSoon, checkAgain };
// Records the end of an operation: the installed state read afterwards, the outcome, the
// fraction its download reached, and for a success the channel and check state.
followUp endOperation(model& m, double& lastFraction, const std::string& action,
                      const std::optional<Error>& err, const updater::State& state);

// Marks a check as running (what the last one found stays) and returns its number; none when
// no check may start (not configured, an operation running, or launched).
std::optional<std::int64_t> beginCheck(model& m, std::int64_t& checkSeq, bool manual);

// Applies a check's result unless a newer check, operation or channel switch overtook it
// (false then). `err` set means the check failed; otherwise status is "current" or "available".
bool applyCheck(model& m, std::int64_t checkSeq, std::int64_t number, bool manual,
                const std::string& status, const std::string& latest,
                const std::optional<Error>& err);

// A window brought forward by a second start checks again when what it shows may be stale:
// no check has finished since it opened, the last one failed, or it finished kRecheckAfter ago
// or more. Never while a check or an operation runs, after a launch or without configuration.
inline constexpr std::chrono::seconds kRecheckAfter{60};
bool recheckWhenBroughtForward(const model& m,
                               std::optional<std::chrono::steady_clock::time_point> checkedAt,
                               std::chrono::steady_clock::time_point now);

// Records that the user cancelled the running operation. False when there is none to cancel
// or it was already cancelled; the caller then cancels its context.
bool requestCancel(model& m);

// What the window says about a retry: a failure of the network itself (or a request without an
// answer) is no connection; any other failure that is retried is the server saying "not now".
retryState retryOf(const updater::RetryNotice& notice);
// Records a retry of the running check (`action` "check", numbered `number`) or of the running
// operation `action`; dropped when that check or operation no longer runs.
void applyRetry(model& m, std::int64_t checkSeq, const std::string& action, std::int64_t number,
                const updater::RetryNotice& notice);
// Whether a check asked for by the player gives up now rather than retrying: after its second
// failed attempt to reach the server (a refused connection is refused again), while a busy
// server's wait is taken. `failures` counts the failed attempts so far, this one included.
bool manualCheckGivesUp(const updater::RetryNotice& notice, int failures);

// Applies a progress report of the operation `action` if it still runs and was not cancelled
// (a cancelled operation's bar stands still).
void applyProgress(model& m, const std::string& action, const updater::Progress& p);

}  // namespace sk::launcher
