/*
 * Builds the updater's Config from the parsed options and the server and key compiled in through
 * two macros. config() hands the compiled values to configWith(), which checks the channel,
 * settles on the built-in pair or the overrides, then puts whichever pair it has through the same
 * key and URL checks. The first check that fails returns its message, so a Config comes back only
 * after all of them passed.
 */
#include "launcher/main/release_config.h"

#include <chrono>

#include "common/text.h"
#include "release/updater/net/url.h"
#include "release/updater/failures.h"

#ifndef SK_BUILTIN_SERVER
#define SK_BUILTIN_SERVER ""
#endif
#ifndef SK_BUILTIN_PUBLIC_KEY
#define SK_BUILTIN_PUBLIC_KEY ""
#endif

namespace sk::launcher {

std::string_view builtinServer() { return SK_BUILTIN_SERVER; }
std::string_view builtinPublicKey() { return SK_BUILTIN_PUBLIC_KEY; }

Result<updater::Config> config(const options& o) {
  return configWith(o, builtinServer(), builtinPublicKey());
}

Result<updater::Config> configWith(const options& o, std::string_view builtinServerUrl,
                                   std::string_view builtinKey) {
  if (o.channel != "stable" && o.channel != "beta") return fail("choose stable or beta");

  std::string server(builtinServerUrl);
  std::string key(builtinKey);
  // Either override replaces both values, so a test key is not combined with the built-in server,
  // nor a test server with the built-in key.
  if (!o.server.empty() || !o.key.empty()) {
    const auto url = updater::parseUrl(o.server);
    if (!o.loopback || !url || url->scheme != "http" || !updater::isLoopbackHost(url->hostname())) {
      return fail("server overrides require --allow-loopback-test and a loopback HTTP URL");
    }
    server = o.server;
    key = o.key;
  }

  auto decodedKey = hexDecode(key);
  // The key must be exactly 32 bytes, written as 64 hex digits.
  if (!decodedKey || decodedKey->size() != 32) {
    return fail("launcher has " + std::string(updater::failures::kNoReleaseKey) +
                "; build it with the approved release configuration");
  }

  const auto url = updater::parseUrl(server);
  if (!url || url->host.empty() || (!o.loopback && url->scheme != "https")) {
    return fail("launcher has " + std::string(updater::failures::kNoReleaseServer));
  }

  while (!server.empty() && server.back() == '/') server.pop_back();
  updater::Config c;
  c.Server = std::move(server);
  c.Root = o.root;
  c.Channel = o.channel;
  c.PublicKey = std::move(*decodedKey);
  // Redirects obey the same rule as the server: HTTPS, and loopback HTTP only in test mode.
  c.Client = std::make_shared<updater::HttpClient>(
      std::chrono::seconds(600),
      o.loopback ? updater::Redirects::LoopbackHttp : updater::Redirects::HttpsOnly);
  return c;
}

}  // namespace sk::launcher
