/*
 * Carries out the updater's part of an action for perform. checkAction takes a partly filled
 * result and completes it, while transactionAction hands back only the new state and leaves the
 * result to its caller.
 */
#include "launcher/main/actions.h"

#include "common/text.h"
#include "release/updater/discovery.h"
#include "release/updater/install.h"
#include "release/updater/rollback.h"

namespace sk::launcher {

Result<result> checkAction(const Context& context, const updater::Config& cfg,
                           const updater::State& installed, result r,
                           std::chrono::milliseconds deadline) {
  const Context limited = context.withTimeout(deadline);
  auto newest = updater::Check(limited, cfg);
  // Runs before the error test, so a failed check releases the deadline too.
  limited.cancel();  // releases the deadline context
  if (!newest) return fail(newest.error());
  r.Latest = newest->Version;
  r.Status = "current";
  r.Message = "Skerriwind is up to date.";
  // Any difference counts, not just a higher version: the same Version with another Sequence is
  // reported as available.
  if (newest->Version != installed.Version || newest->Channel != installed.Channel ||
      newest->Sequence != installed.Sequence) {
    r.Status = "available";
    r.Message = "Update available: restart to update.";
  }
  return r;
}

Result<updater::State> transactionAction(const std::string& action, const Context& context,
                                         const updater::Config& cfg,
                                         const updater::ProgressFn& progress) {
  if (action == "install" || action == "update") return updater::Update(context, cfg, progress);
  if (action == "repair") return updater::Repair(context, cfg, progress);
  // Rollback gets neither context nor progress, so it reports no progress through this callback.
  if (action == "rollback") return updater::Rollback(cfg);
  return fail("unknown action " + quote(action));
}

}  // namespace sk::launcher
