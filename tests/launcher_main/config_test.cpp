/*
 * Checks how options and the values built into the launcher become a release configuration. The
 * table goes through configWith, which takes the built-in server and key as arguments, so a row
 * can stand for a build with or without them. A row gives either the exact error or the expected
 * server, and the loop then checks the rest of the configuration, including its HTTP client. The
 * last test calls config, which takes the options alone, and expects a result that fits this
 * build.
 */
#include "launcher/main/release_config.h"

#include <gtest/gtest.h>

namespace sk::launcher {
namespace {

// A well-formed key: 64 hex digits, which decode to the 32 bytes checked below.
const std::string kKey(64, 'a');
const std::string kBuiltinServer = "https://releases.example.test/skerriwind/";
// The messages are spelled out here rather than taken from the launcher, so a change of wording
// fails the tests.
constexpr char kOverride[] = "server overrides require --allow-loopback-test and a loopback HTTP URL";
constexpr char kNoKey[] =
    "launcher has no valid release public key; build it with the approved release configuration";
constexpr char kNoServer[] = "launcher has no approved HTTPS release server";

// One row of the table. Either error or server is filled in, and an empty error selects the
// success checks.
struct Case {
  const char* name;
  options o;
  std::string builtinServer, builtinKey;
  std::string error;   // empty: success
  std::string server;  // expected Config.Server on success
};

// Builds the options of one row. The root is the same for each row, and the action stays unset
// because these rules do not depend on it.
options opts(std::string channel, bool loopback = false, std::string server = "",
             std::string key = "") {
  options o;
  o.root = "/tmp/root";
  o.channel = std::move(channel);
  o.loopback = loopback;
  o.server = std::move(server);
  o.key = std::move(key);
  return o;
}

// A row that breaks several rules expects the message of the rule checked first. The first row has
// a bad channel, an ftp override and no key, and only the channel is reported.
TEST(ReleaseConfig, RulesInOrder) {
  const Case cases[] = {
      {"capitalised channel first", opts("Beta", true, "ftp://x"), "", "", "choose stable or beta", ""},
      {"built-in values", opts("stable"), kBuiltinServer, kKey, "", "https://releases.example.test/skerriwind"},
      {"upper-case key", opts("beta"), kBuiltinServer, std::string(64, 'F'), "", "https://releases.example.test/skerriwind"},
      {"trailing slashes", opts("stable"), "https://h/base///", kKey, "", "https://h/base"},
      {"plain build refused", opts("stable"), "", "", kNoKey, ""},
      {"key but no server", opts("stable"), "", kKey, kNoServer, ""},
      {"http built-in refused", opts("stable"), "http://h", kKey, kNoServer, ""},
      {"short key", opts("stable"), kBuiltinServer, kKey.substr(2), kNoKey, ""},
      {"odd key", opts("stable"), kBuiltinServer, kKey.substr(1), kNoKey, ""},
      {"non-hex key", opts("stable"), kBuiltinServer, std::string(63, 'a') + "g", kNoKey, ""},
      {"override without switch", opts("stable", false, "http://127.0.0.1:8443/", kKey), kBuiltinServer, kKey, kOverride, ""},
      {"override with switch", opts("stable", true, "http://127.0.0.1:8443/", kKey), kBuiltinServer, kKey, "", "http://127.0.0.1:8443"},
      {"ipv6 loopback", opts("stable", true, "http://[::1]:9000", kKey), "", "", "", "http://[::1]:9000"},
      {"localhost", opts("stable", true, "http://localhost:9000", kKey), "", "", "", "http://localhost:9000"},
      {"upper-case scheme", opts("stable", true, "HTTP://127.0.0.1:1", kKey), "", "", "", "HTTP://127.0.0.1:1"},
      {"localhostx", opts("stable", true, "http://localhostx:9000", kKey), "", "", kOverride, ""},
      {"LOCALHOST", opts("stable", true, "http://LOCALHOST:9000", kKey), "", "", kOverride, ""},
      {"https override", opts("stable", true, "https://127.0.0.1", kKey), "", "", kOverride, ""},
      {"override without key", opts("stable", true, "http://127.0.0.1"), kBuiltinServer, kKey, kNoKey, ""},
      {"key without server", opts("stable", true, "", kKey), kBuiltinServer, kKey, kOverride, ""},
      {"switch alone", opts("stable", true), kBuiltinServer, kKey, "", "https://releases.example.test/skerriwind"},
      // URLs are read by libcurl's own parser: what it would refuse later is refused here.
      {"bracketed IPv4 override", opts("stable", true, "http://[127.0.0.1]:8443", kKey), "", "", kOverride, ""},
      {"port above 65535", opts("stable", true, "http://127.0.0.1:99999", kKey), "", "", kOverride, ""},
      {"space in the path", opts("stable", true, "http://127.0.0.1:8443/a b", kKey), "", "", kOverride, ""},
      {"built-in port above 65535", opts("stable"), "https://h:99999/x", kKey, kNoServer, ""},
      {"built-in bracketed IPv4", opts("stable"), "https://[10.0.0.1]/x", kKey, kNoServer, ""},
      {"built-in space", opts("stable"), "https://h/a b", kKey, kNoServer, ""},
      {"short IPv4 is loopback as libcurl reads it", opts("stable", true, "http://127.1:8443", kKey), "", "", "", "http://127.1:8443"},
  };
  for (const auto& c : cases) {
    auto r = configWith(c.o, c.builtinServer, c.builtinKey);
    if (c.error.empty()) {
      // ASSERT stops here on a failure, since the lines below read the value.
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->Server, c.server) << c.name;
      EXPECT_EQ(r->Root, "/tmp/root") << c.name;
      EXPECT_EQ(r->Channel, c.o.channel) << c.name;
      // Two hex digits make one byte, so 64 digits give 32.
      EXPECT_EQ(r->PublicKey.size(), 32u) << c.name;
      ASSERT_NE(r->Client, nullptr) << c.name;
      EXPECT_EQ(r->Client->timeout(), std::chrono::seconds(600)) << c.name;
      // The switch alone decides the redirect rule, not the server in use: the row "switch alone"
      // keeps the built-in HTTPS server and still expects LoopbackHttp.
      EXPECT_EQ(r->Client->redirects(), c.o.loopback ? updater::Redirects::LoopbackHttp
                                                     : updater::Redirects::HttpsOnly)
          << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      // Compares the whole message, so an error from another rule does not pass for the expected
      // one.
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(ReleaseConfig, PlainBuildHasNoBuiltInValues) {
  // This build is made without a release configuration: every action is refused.
  auto r = config(opts("stable"));
  // Asks the build what it carries, so the test also holds when a release configuration is
  // compiled in. With neither value present the missing key is reported before the missing server.
  if (builtinServer().empty() && builtinPublicKey().empty()) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), kNoKey);
  } else {
    EXPECT_TRUE(r.has_value());
  }
}

}  // namespace
}  // namespace sk::launcher
