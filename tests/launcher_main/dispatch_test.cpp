/*
 * Exercises perform, which builds the configuration from the options before it looks at the
 * action, and the helpers around it: the saved channel, the default directory and the printed
 * output. The fixture supplies options that pass the configuration rules, so a test can change one
 * setting and see the error that follows. An installation is imitated by a current.json in a
 * scratch directory, with no release directory beside it. The printing tests need no fixture and
 * compare exact text.
 */
#include "launcher/main/dispatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "release/updater/platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sk::launcher {
namespace {

namespace fs = std::filesystem;

// Gives each test its own scratch directory as the installation root, removed again in TearDown.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::scratchDir("sk-dispatch");
    o_.root = platform::fromPath(root_);
    o_.channel = "stable";
    // The switch, server and key belong together: a loopback HTTP server is accepted only with the
    // switch on and a key given.
    o_.loopback = true;
    o_.server = "http://127.0.0.1:9";
    // 64 hex digits satisfy the form of a public key. No test of this fixture gets as far as
    // checking a signature with it.
    o_.key = std::string(64, '0');
  }
  void TearDown() override { test::removeScratch(root_); }
  // Writes or replaces the record of an installed 1.4.1. The directory release-1 it names is not
  // created, which the launch test relies on.
  void install(const std::string& channel) {
    std::ofstream(root_ / "current.json")
        << R"({"version":"1.4.1","channel":")" << channel << R"(","directory":"release-1","sequence":4})";
  }
  fs::path root_;
  options o_;
};

// The options hold two mistakes, an unknown action and a missing key. The key's message shows that
// the configuration is checked first.
TEST_F(Dispatch, ConfigurationIsBuiltBeforeAnythingElse) {
  o_.action = "frobnicate";
  o_.server.clear();
  o_.key.clear();
  o_.loopback = false;
  auto r = perform(Context(), nullptr, o_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "launcher has no valid release public key; build it with the approved release configuration");
}

TEST_F(Dispatch, UnknownActionsAreQuoted) {
  // Action names are matched with their case, so "Check" is unknown although "check" exists. The
  // last row shows that quotes inside the name are escaped in the message.
  for (const auto& [action, text] : std::vector<std::pair<std::string, std::string>>{
           {"Check", "unknown action \"Check\""},
           {"Launch", "unknown action \"Launch\""},
           {"say \"hi\"", "unknown action \"say \\\"hi\\\"\""}}) {
    o_.action = action;
    auto r = perform(Context(), nullptr, o_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), text);
  }
}

TEST_F(Dispatch, LaunchNeedsTheSelectedChannelInstalled) {
  o_.action = "launch";
  // Without a current.json the launch fails with a not-found error, not with the message about the
  // channel.
  auto nothing = perform(Context(), nullptr, o_);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(platform::isNotFound(nothing.error())) << nothing.error().message();

  install("stable");
  // The record now says stable while beta is selected, so the channels are compared before
  // anything is started.
  o_.channel = "beta";
  auto mismatch = perform(Context(), nullptr, o_);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(), "selected channel is not installed; choose Update first");

  o_.channel = "stable";  // installed, but the version directory has no game
  // The channel matches this time, and the launch gets as far as the files of release-1, which are
  // not there.
  auto missing = perform(Context(), nullptr, o_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(platform::isNotFound(missing.error())) << missing.error().message();
}

TEST_F(Dispatch, SavedChannelIsBetaOnlyWhenSaidExactly) {
  const std::string root = platform::fromPath(root_);
  // No record exists yet, and stable is the answer for that too.
  EXPECT_EQ(readChannel(root), "stable");
  install("beta");
  EXPECT_EQ(readChannel(root), "beta");
  install("Beta");
  EXPECT_EQ(readChannel(root), "stable");
  // This record says beta, but its directory points out of the root. The record is refused as a
  // whole, so its channel does not count.
  std::ofstream(root_ / "current.json") << R"({"channel":"beta","directory":"../x"})";
  EXPECT_EQ(readChannel(root), "stable");
  // Text that is not JSON is no error for the caller either; it falls back to stable.
  std::ofstream(root_ / "current.json") << "{damaged";
  EXPECT_EQ(readChannel(root), "stable");
}

// Both results are taken first and the variable is put back before the comparisons, so tests that
// run later in this process see the old value.
TEST(DefaultRoot, LocalAppDataFirst) {
  const std::string saved = platform::getEnv("LOCALAPPDATA");
  test::setEnvironment("LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local");
  const std::string withVar = defaultRoot();
  // An empty variable counts as absent and leads to the user's cache directory.
  test::setEnvironment("LOCALAPPDATA", "");
  const std::string fallback = defaultRoot();
  test::setEnvironment("LOCALAPPDATA", saved);
  EXPECT_EQ(withVar, platform::fromPath(platform::toPath("C:\\Users\\a\\AppData\\Local") / "Skerriwind"));
  EXPECT_EQ(fallback, platform::fromPath(platform::toPath(platform::userCacheDir()) / "Skerriwind"));
}

TEST(Printing, ProgressLines) {
  // A megabyte is 1,000,000 bytes here, shown with one decimal: 12,400,000 gives 12.4, and
  // 87,049,999 lies just under 87.05 and gives 87.0.
  updater::Progress p{"download", std::string(64, 'c'), 12'400'000, 87'049'999};
  EXPECT_EQ(progressLine(p), "download " + std::string(64, 'c') + ": 12.4 / 87.0 MB");
  // With an empty name the space before the colon stays, and a total of zero is printed as it is.
  EXPECT_EQ(progressLine({"complete", "", 0, 0}), "complete : 0.0 / 0.0 MB");
  // What the cache held counts as on this PC, so a delta update ends at its total.
  const std::string c64(64, 'c');
  // The fifth value is added to the bytes done: 1.0 + 196.0 = 197.0.
  EXPECT_EQ(progressLine({"download", c64, 1'000'000, 300'000'000, 196'000'000}),
            "download " + c64 + ": 197.0 / 300.0 MB");
  // 104.0 + 196.0 reaches the total of 300.0 exactly.
  EXPECT_EQ(progressLine({"complete", c64, 104'000'000, 300'000'000, 196'000'000}),
            "complete " + c64 + ": 300.0 / 300.0 MB");
  // A chunk fetched again does not carry the count past the total.
  EXPECT_EQ(progressLine({"complete", c64, 110'000'000, 300'000'000, 196'000'000}),
            "complete " + c64 + ": 300.0 / 300.0 MB");
}

// Reads back what was written to the same stream. The rewind is needed both to get to the start
// and to switch the stream from writing to reading.
std::string readAll(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) s.append(buffer, n);
  return s;
}

// Runs the same error through both output modes. JSON goes to the first stream and plain text to
// the second, and the other stream must stay empty in each case.
TEST(Printing, FatalRecordsAndResults) {
  options o;
  o.channel = "beta";
  const Error e = Error::text("unknown action \"<&>\"");
  for (bool json : {true, false}) {
    o.json = json;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    printFatal(e, o, out, err);
    if (json) {
      EXPECT_EQ(readAll(out),
                "{\"status\":\"error\",\"current\":\"\",\"latest\":\"\",\"channel\":\"beta\","
                "\"message\":\"unknown action \\\"\\u003c\\u0026\\u003e\\\"\"}\n");
      EXPECT_EQ(readAll(err), "");
    } else {
      EXPECT_EQ(readAll(out), "");
      EXPECT_EQ(readAll(err), "unknown action \"<&>\"\n");
    }
    std::fclose(out);
    std::fclose(err);
  }
  EXPECT_EQ(resultJson({"ready", "1.0", "1.0", "stable", "Skerriwind 1.0 is ready."}),
            "{\"status\":\"ready\",\"current\":\"1.0\",\"latest\":\"1.0\",\"channel\":\"stable\","
            "\"message\":\"Skerriwind 1.0 is ready.\"}");
}

}  // namespace
}  // namespace sk::launcher
