/*
 * Checks how the record of the installed version is written to and read from current.json, and
 * which names and digests pass the patterns. The file tests share a fixture that makes a scratch
 * root, points a Config at it and writes current.json there, and they read it back through that
 * Config. Status gives a state or an error, installedOrEmpty turns a missing file into an empty
 * state, and readStatus returns an error side by side with the fields decoded before it.
 */
#include "release/updater/state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "release/updater/config.h"
#include "release/updater/formats/json.h"
#include "release/updater/platform/platform.h"
#include "tests/support/scratch.h"

namespace sk::updater {
namespace {

namespace fs = std::filesystem;

class StateFile : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so root_ and config_ never carry over
  // from one test to the next.
  void SetUp() override {
    root_ = test::scratchDir("sk-state");
    config_.Root = platform::fromPath(root_);
  }
  void TearDown() override { test::removeScratch(root_); }
  // The temporary stream is flushed and closed at the end of the statement, before a reader opens
  // the file. Opening it truncates, so a second write replaces the first. Binary mode keeps the
  // bytes as given on Windows.
  void write(const std::string& text) {
    std::ofstream(root_ / "current.json", std::ios::binary) << text;
  }
  fs::path root_;
  Config config_;
};

// A digest is exactly 64 lowercase hex digits: 63 digits, a capital A or a g fail, though all
// three are still valid names. The rows ending in a newline catch a matcher whose end anchor lets
// a final newline through.
TEST(Patterns, NamesAndDigests) {
  // One a and 95 b make 96 characters, the longest name accepted here; the row that adds a c has
  // 97 and is refused.
  const std::string n96 = "a" + std::string(95, 'b');
  struct Case {
    std::string text;
    bool name, digest;
  } cases[] = {
      {"release-123", true, false},
      {"1.4.2", true, false},
      {n96, true, false},
      {n96 + "c", false, false},
      {"", false, false},
      {".hidden", false, false},
      {"-x", false, false},
      {"a b", false, false},
      {"release-1\n", false, false},
      {"..\\evil", false, false},
      {std::string(64, 'a'), true, true},
      {std::string(64, 'A'), true, false},
      {std::string(63, 'a'), true, false},
      {std::string(63, 'a') + "g", true, false},
      {std::string(64, '0') + "\n", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(namePattern.matches(c.text), c.name) << c.text;
    EXPECT_EQ(hashPattern.matches(c.text), c.digest) << c.text;
  }
}

// The whole text is compared, so key order counts. The beta mark comes out before stable although
// it is listed second, and the previous and previous_directory keys are absent while those fields
// are empty.
TEST(StateJson, WrittenFormIsCompactOrderedAndEscaped) {
  State s;
  s.Version = "1.4.2";
  s.Channel = "stable";
  s.Executable = "C:\\Users\\a\\AppData\\Local\\Skerriwind\\versions\\release-7\\Skerriwind.exe";
  s.Directory = "release-7";
  s.Sequence = 42;
  s.HighWater = {{"stable", 42}, {"beta", 7}};
  s.HighWaterHash = {{"stable", std::string(64, 'a')}};
  EXPECT_EQ(json::encode(s),
            "{\"version\":\"1.4.2\",\"channel\":\"stable\",\"executable\":\"C:\\\\Users\\\\a\\\\AppData"
            "\\\\Local\\\\Skerriwind\\\\versions\\\\release-7\\\\Skerriwind.exe\",\"directory\":"
            "\"release-7\",\"sequence\":42,\"high_water\":{\"beta\":7,\"stable\":42},"
            "\"high_water_hash\":{\"stable\":\"" + std::string(64, 'a') + "\"}}");
  // Once set, previous stands before channel, and previous_directory between directory and
  // sequence. The angle brackets and the ampersand are written as unicode escapes, which decoding
  // must undo for the final equality to hold.
  s.Previous = "1.4.1<&>";
  s.PreviousDirectory = "release-3";
  const std::string text = json::encode(s);
  EXPECT_NE(text.find("\"previous\":\"1.4.1\\u003c\\u0026\\u003e\",\"channel\""), std::string::npos);
  EXPECT_NE(text.find("\"directory\":\"release-7\",\"previous_directory\":\"release-3\",\"sequence\""),
            std::string::npos);
  State back;
  ASSERT_TRUE(json::decode(text, back).has_value());
  EXPECT_EQ(back, s);
}

// A fresh state writes both maps as empty objects; it neither leaves the keys out nor writes null.
TEST(StateJson, EmptyMapsAreWrittenAsObjects) {
  State s;
  s.Directory = "release-1";
  EXPECT_NE(json::encode(s).find("\"high_water\":{},\"high_water_hash\":{}"), std::string::npos);
}

TEST_F(StateFile, MissingFileIsNotFound) {
  auto s = Status(config_);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(platform::isNotFound(s.error()));
  EXPECT_NE(s.error().message().find("current.json"), std::string::npos);
}

TEST_F(StateFile, NothingInstalledIsAnEmptyStateWhileOtherFailuresStay) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // current.json, none when absent
    std::string version;              // of the state read, when it reads
    std::string error;                // a fragment of the failure, when it fails
  } cases[] = {
      {"absent", std::nullopt, "", ""},
      {"installed", R"({"version":"2.0","directory":"release-2"})", "2.0", ""},
      {"not json", "not json", "", "json: "},
      {"refused directory", R"({"version":"1.0","directory":"..\\evil"})", "",
       "invalid installed state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "current.json");
    if (c.text) write(*c.text);
    auto r = installedOrEmpty(config_);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->Version, c.version);
      // An empty Directory is what tells "nothing installed" from a real state, because a file
      // whose directory is empty is refused when read.
      EXPECT_EQ(r->Directory.empty(), !c.text.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    }
  }
  // A current.json that cannot be read as a file is a failure, not "nothing installed".
  fs::remove(root_ / "current.json");
  fs::create_directory(root_ / "current.json");
  EXPECT_FALSE(installedOrEmpty(config_).has_value());
}

// The executable stored in the file has no say: the path is built from the root, the versions
// folder, the directory name and Skerriwind.exe. An unknown key is skipped without an error.
TEST_F(StateFile, ExecutableIsDerivedFromRootAndDirectory) {
  write(R"({"version":"1.0","channel":"beta","executable":"C:\\Windows\\evil.exe",)"
        R"("directory":"release-5","sequence":3,"Unknown":true})");
  auto s = Status(config_);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->Version, "1.0");
  EXPECT_EQ(s->Channel, "beta");
  EXPECT_EQ(s->Executable,
            platform::fromPath(root_ / "versions" / "release-5" / "Skerriwind.exe"));
}

TEST_F(StateFile, RelativeRootGivesAbsoluteExecutable) {
  write(R"({"directory":"release-5"})");
  const auto cwd = fs::current_path();
  // The bare folder name in relative.Root only resolves from its parent directory.
  fs::current_path(root_.parent_path());
  Config relative;
  relative.Root = platform::fromPath(root_.filename());
  auto s = Status(relative);
  // The working directory belongs to the whole process and a failed ASSERT leaves the test at
  // once, so it is restored before the first check.
  fs::current_path(cwd);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_TRUE(platform::toPath(s->Executable).is_absolute()) << s->Executable;
}

TEST_F(StateFile, RefusedStatesKeepWhatWasDecoded) {
  struct Case {
    std::string text;
    std::string error;  // a fragment
  } cases[] = {
      {R"({"version":"1.0","directory":"..\\evil"})", "invalid installed state"},
      {R"({"version":"1.0","directory":""})", "invalid installed state"},
      {R"({"version":"1.0","directory":"release-1","previous_directory":"a b"})",
       "invalid installed state"},
      {R"({"version":"1.0","directory":"release-1","sequence":"7"})", "json: "},
      {R"({"version":"1.0","directory":"release-1","sequence":1.5})", "json: "},
      {"{\"version\":\"1.0\",", "json: "},
      {"not json", "json: "},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto r = readStatus(config_);
    ASSERT_TRUE(r.error.has_value()) << c.text;
    EXPECT_NE(r.error->message().find(c.error), std::string::npos) << r.error->message();
    EXPECT_FALSE(platform::isNotFound(*r.error));
    // Even the text cut off after the version keeps "1.0". Only "not json" breaks before any field
    // is read, so it has no version to compare.
    if (c.text != "not json") {
      EXPECT_EQ(r.state.Version, "1.0") << c.text;
    }
  }
}

}  // namespace
}  // namespace sk::updater
