// The command line and the release configuration built from it. The input is a list of
// NUL-separated texts: the build's server, the build's public key, then the arguments. Option
// parsing ends in options or in a usage exit (0 for help, 2 otherwise); a configuration that
// is built names an HTTPS server (or, in test mode, a loopback HTTP one), a 32-byte key and
// the chosen channel; the updater's own check agrees with what it lets through.
#include <string>
#include <variant>

#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "launcher/main/options.h"
#include "launcher/main/release_config.h"
#include "release/updater/config.h"
#include "release/updater/net/url.h"

namespace {

using sk::fuzz::check;
namespace up = sk::updater;

void urlProperties(std::string_view text) {
  const auto url = up::parseUrl(text);
  if (!url) return;
  for (char c : url->scheme) check(!(c >= 'A' && c <= 'Z'), "url: scheme in lower case");
  check(url->host.find_first_of("/?#@") == std::string::npos, "url: host without / ? # @", url->host);
  const auto name = url->hostname();
  check(name.size() <= url->host.size(), "url: host name within the host");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = sk::fuzz::splitAtNul(sk::fuzz::text(data, size));
  if (parts.size() < 2) return 0;
  const std::string builtinServer = parts[0];
  const std::string builtinKey = parts[1];
  const std::vector<std::string> args(parts.begin() + 2, parts.end());
  urlProperties(builtinServer);

  const auto parsed = sk::launcher::parseOptions(args, "/default/root", "skerriwind");
  if (const auto* exit = std::get_if<sk::launcher::ParseExit>(&parsed)) {
    check(exit->code == 0 || exit->code == 2, "a usage exit is 0 or 2");
    check(exit->text.find("-public-key") != std::string::npos, "a usage exit lists the options");
    return 0;
  }
  const auto& o = std::get<sk::launcher::options>(parsed);
  urlProperties(o.server);
  const auto config = sk::launcher::configWith(o, builtinServer, builtinKey);
  if (!config) return 0;

  const auto& c = *config;
  check(c.Channel == o.channel && (c.Channel == "stable" || c.Channel == "beta"), "built: channel");
  check(c.Root == o.root, "built: root");
  const bool overridden = !o.server.empty() || !o.key.empty();
  const std::string keyText = overridden ? o.key : builtinKey;
  check(c.PublicKey.size() == 32 && sk::hexEncode(c.PublicKey) == sk::asciiLower(keyText),
        "built: the key is the 64 given digits");
  check(c.Server.empty() || c.Server.back() != '/', "built: no trailing slash", c.Server);
  const auto url = up::parseUrl(overridden ? o.server : builtinServer);
  check(url && !url->host.empty(), "built: the server parses with a host");
  if (overridden) {
    check(o.loopback && url->scheme == "http" && up::isLoopbackHost(url->hostname()),
          "built: an override is loopback HTTP in test mode", o.server);
  }
  if (!o.loopback) check(url->scheme == "https", "built: HTTPS outside test mode", c.Server);

  // The updater's own check: whatever passes it is HTTPS, or HTTP to a loopback host, without
  // user information, query or fragment.
  if (up::validate(c)) {
    const auto checked = up::parseUrl(c.Server);
    check(checked && !checked->host.empty() && !checked->hasUserinfo && !checked->hasQuery &&
              !checked->hasFragment,
          "validated: a plain server URL", c.Server);
    check(checked->scheme == "https" ||
              (checked->scheme == "http" && up::isLoopbackHost(checked->hostname())),
          "validated: HTTPS or loopback HTTP", c.Server);
  }
  return 0;
}
