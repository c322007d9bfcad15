#include "release/updater/config.h"

#include <chrono>

#include "release/updater/net/url.h"

namespace sk::updater {

Result<void> validate(const Config& config) {
  const auto url = parseUrl(config.Server);
  if (!url || url->host.empty() || url->hasUserinfo || url->hasQuery || url->hasFragment) {
    return fail("invalid release server URL");
  }
  if (url->scheme != "https" && !(url->scheme == "http" && isLoopbackHost(url->hostname()))) {
    return fail("release server requires HTTPS (HTTP is allowed only on loopback)");
  }
  if (config.Root.empty() || (config.Channel != "stable" && config.Channel != "beta") ||
      config.PublicKey.size() != 32) {
    return fail("invalid updater configuration");
  }
  return {};
}

std::shared_ptr<HttpClient> client(const Config& config) {
  if (config.Client) return config.Client;
  // Redirects are held to the rule the server itself passed: plain HTTP stays possible only
  // where the server is loopback HTTP already.
  const auto url = parseUrl(config.Server);
  const bool loopbackHttp = url && url->scheme == "http" && isLoopbackHost(url->hostname());
  return std::make_shared<HttpClient>(std::chrono::seconds(120),
                                      loopbackHttp ? Redirects::LoopbackHttp : Redirects::HttpsOnly);
}

}  // namespace sk::updater
