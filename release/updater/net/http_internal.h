#pragma once
// Per-platform settings of the HTTP client (http_posix.cpp, http_windows.cpp).

namespace sk::updater::internal {

// CURLOPT_SSL_OPTIONS for every request.
long httpSslOptions();

}  // namespace sk::updater::internal
