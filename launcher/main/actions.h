#pragma once
// The updater actions of the dispatcher: check, and the transactions install, update,
// repair and rollback.
#include <chrono>
#include <string>

#include "common/context.h"
#include "launcher/main/dispatch.h"
#include "release/updater/config.h"
#include "release/updater/state.h"

namespace sk::launcher {

// `check` under a deadline (the dispatcher's 20 seconds; tests give a shorter one): fills
// Latest, Status and Message of `r`.
Result<result> checkAction(const Context& context, const updater::Config& cfg,
                           const updater::State& installed, result r,
                           std::chrono::milliseconds deadline = kCheckDeadline);

// install, update, repair or rollback: the new installed state.
Result<updater::State> transactionAction(const std::string& action, const Context& context,
                                         const updater::Config& cfg,
                                         const updater::ProgressFn& progress);

}  // namespace sk::launcher
