// Placeholders for the presentation until its files land; each definition moves out of here
// when its concern's file is written.
#include "launcher/ui_windows/ui.h"

namespace sk::launcher {

void registerFonts() {}

}  // namespace sk::launcher
