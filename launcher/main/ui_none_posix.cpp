// runUI for builds without the window.
#include "launcher/main/dispatch.h"

namespace sk::launcher {

Result<void> runUI(const options&) {
  return fail("the launcher window needs Windows; run with -action check, install, update, "
              "repair, rollback or launch");
}

}  // namespace sk::launcher
