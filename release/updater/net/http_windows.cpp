#include <curl/curl.h>

#include "release/updater/net/http_internal.h"

namespace sk::updater::internal {

// Schannel fails the handshake when a revocation server cannot be reached (offline machines,
// captive networks, Wine); a revoked certificate is still refused.
long httpSslOptions() { return CURLSSLOPT_REVOKE_BEST_EFFORT; }

}  // namespace sk::updater::internal
