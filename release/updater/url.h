#pragma once
// A small URL parser with the strictness the configuration checks need: it refuses control
// characters, bad percent escapes, bad ports and malformed hosts; it lowers the scheme.
#include <optional>
#include <string>
#include <string_view>

namespace sk::updater {

struct Url {
  std::string scheme;    // lower case; empty for a relative reference
  bool hasAuthority = false;
  std::string userinfo;  // before '@', without it
  bool hasUserinfo = false;
  std::string host;      // as written, with brackets and port: "[::1]:9000"
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;

  // The host without port and without IPv6 brackets.
  std::string hostname() const;
};

std::optional<Url> parseUrl(std::string_view text);

// "localhost", "127.0.0.1" or "::1", compared exactly.
bool isLoopbackHost(std::string_view hostname);

}  // namespace sk::updater
