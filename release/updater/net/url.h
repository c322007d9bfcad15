#pragma once
// URLs as libcurl reads them: parseUrl asks libcurl's own URL parser (curl_url), so the host
// and scheme that a check looks at are the ones the HTTP client later connects to. On top of
// libcurl's rules it refuses control characters and bad percent escapes.
#include <optional>
#include <string>
#include <string_view>

namespace sk::updater {

struct Url {
  std::string scheme;    // lower case
  bool hasAuthority = false;
  std::string userinfo;  // before '@', without it
  bool hasUserinfo = false;
  std::string host;      // as libcurl reads it, with IPv6 brackets and an explicit port: "[::1]:9000"
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;

  // The host without port and without IPv6 brackets.
  std::string hostname() const;
};

// An absolute URL that libcurl accepts as it is, or nothing.
std::optional<Url> parseUrl(std::string_view text);

// "localhost", "127.0.0.1" or "::1", compared exactly.
bool isLoopbackHost(std::string_view hostname);

}  // namespace sk::updater
