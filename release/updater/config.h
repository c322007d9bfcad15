#pragma once
// The updater configuration every operation works from, and its checks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "release/updater/net/http.h"

namespace sk::updater {

struct Config {
  std::string Server;  // base URL of the release server, no trailing '/'
  std::string Root;    // installation root
  std::string Channel; // "stable" or "beta"
  std::vector<std::uint8_t> PublicKey;  // Ed25519 key, 32 bytes
  std::shared_ptr<HttpClient> Client;   // may be null: client() then makes one
};

// The updater's own check of a Config, before it talks to the server.
Result<void> validate(const Config& config);

// config.Client, or, when it has none, a new client with a 120-second limit per request that
// follows redirects to HTTPS only (and to loopback HTTP when the server is loopback HTTP).
std::shared_ptr<HttpClient> client(const Config& config);

}  // namespace sk::updater
