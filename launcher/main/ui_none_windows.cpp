// runUI until the window joins the Windows build.
#include "launcher/main/dispatch.h"

namespace sk::launcher {

Result<void> runUI(const options&) {
  return fail("the launcher window is not part of this build; run with -action check, install, "
              "update, repair, rollback or launch");
}

}  // namespace sk::launcher
