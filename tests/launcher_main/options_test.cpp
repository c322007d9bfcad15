/*
 * Checks the command-line parser, whose result is either the filled-in options or a ParseExit with
 * an exit code and the text to print. Accepted command lines go through parsed, which unwraps the
 * options; help and syntax errors are checked on the ParseExit itself.
 */
#include "launcher/main/options.h"

#include <gtest/gtest.h>

namespace sk::launcher {
namespace {

// Passed in as the default installation directory; it must come back as the root when none is
// given, and appear in the help text.
const std::string kRoot = "/home/a/.cache/Skerriwind";

// A failed parse is recorded and answered with default options. ASSERT cannot be used in a
// function that returns a value, and std::get on the wrong alternative would throw.
options parsed(const std::vector<std::string>& args) {
  auto r = parseOptions(args, kRoot);
  EXPECT_TRUE(std::holds_alternative<options>(r));
  return std::holds_alternative<options>(r) ? std::get<options>(r) : options{};
}

TEST(Options, DefaultsAndBothSyntaxes) {
  const options none = parsed({});
  EXPECT_EQ(none.root, kRoot);
  EXPECT_TRUE(none.action.empty());
  EXPECT_TRUE(none.channel.empty());
  EXPECT_FALSE(none.json || none.loopback || none.startUpdate);

  // Mixes one and two dashes, and values after "=" with values in the next argument. A flag such
  // as --json stands alone or takes its value after "=".
  const options o = parsed({"-action", "check", "--channel=beta", "-install-dir=D:\\Games\\S",
                            "--json", "-allow-loopback-test=true", "-resume-update=false",
                            "-server", "http://127.0.0.1:9", "--public-key", "ab"});
  EXPECT_EQ(o.action, "check");
  EXPECT_EQ(o.channel, "beta");
  EXPECT_EQ(o.root, "D:\\Games\\S");
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.loopback);
  // An explicit false is accepted and leaves the flag off.
  EXPECT_FALSE(o.startUpdate);
  EXPECT_EQ(o.server, "http://127.0.0.1:9");
  EXPECT_EQ(o.key, "ab");
}

TEST(Options, ParsingStopsAtFirstNonOptionOrDoubleDash) {
  // "extra" is no option, so the -json behind it is not read.
  EXPECT_EQ(parsed({"-action", "check", "extra", "-json"}).json, false);
  // The double dash ends the options, so the action behind it stays empty.
  EXPECT_EQ(parsed({"-json", "--", "-action", "launch"}).action, "");
  EXPECT_EQ(parsed({"-channel=", "-json"}).channel, "");  // an explicit empty value
  EXPECT_EQ(parsed({"-channel", "-json"}).channel, "-json");  // the next argument is the value
}

// Asking for help ends with code 0, a mistake with code 2. Three dashes and a missing name are
// syntax errors, not unknown options.
TEST(Options, HelpAndSyntaxErrorsStopWithTheirExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string first;  // start of the first line printed
  } cases[] = {
      {{"-h"}, 0, "Usage of"},
      {{"--help"}, 0, "Usage of"},
      {{"-frobnicate"}, 2, "option provided but not defined: -frobnicate"},
      {{"-action"}, 2, "option needs an argument: -action"},
      {{"-json=maybe"}, 2, "invalid boolean value \"maybe\" for -json"},
      {{"---json"}, 2, "bad option syntax: ---json"},
      {{"-=x"}, 2, "bad option syntax: -=x"},
  };
  for (const auto& c : cases) {
    auto r = parseOptions(c.args, kRoot, "skerriwind");
    ASSERT_TRUE(std::holds_alternative<ParseExit>(r)) << c.args[0];
    const auto& stop = std::get<ParseExit>(r);
    EXPECT_EQ(stop.code, c.code) << c.args[0];
    // Only the start is compared, because the rest of the text is the option listing checked
    // below.
    EXPECT_TRUE(stop.text.starts_with(c.first)) << stop.text;
    // Every complaint is followed by the full listing with help texts and the default root.
    EXPECT_NE(stop.text.find("per-user installation directory (default \"" + kRoot + "\")"),
              std::string::npos);
    EXPECT_NE(stop.text.find("install, update, repair, rollback, check or launch (blank opens launcher)"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace sk::launcher
