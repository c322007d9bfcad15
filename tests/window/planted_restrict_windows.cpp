// The launcher's own library-search restriction, for the C probe.
#include "launcher/main/entry.h"

extern "C" void skRestrictLibrarySearch() { sk::launcher::restrictLibrarySearch(); }
