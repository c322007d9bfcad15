#include "release/updater/net/http_internal.h"

namespace sk::updater::internal {

// OpenSSL checks what it is given; there is nothing to relax.
long httpSslOptions() { return 0; }

}  // namespace sk::updater::internal
