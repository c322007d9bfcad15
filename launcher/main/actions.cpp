#include "launcher/main/actions.h"

#include "common/text.h"

namespace sk::launcher {

Result<result> checkAction(const Context&, const updater::Config&, const updater::State&,
                           result) {
  return fail("action \"check\" is not available in this build yet");
}

Result<updater::State> transactionAction(const std::string& action, const Context&,
                                         const updater::Config&, const updater::ProgressFn&) {
  return fail("action " + quote(action) + " is not available in this build yet");
}

}  // namespace sk::launcher
