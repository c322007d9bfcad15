// The launcher's command line as users and scripts meet it: options, exit codes, printed
// results, and starting the game.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "release/updater/platform.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sk {
namespace {

namespace fs = std::filesystem;
using test::runProgram;

const std::string kKey(64, '7');

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = test::scratchDir("sk e2e");
    root_ = base_ / "Local" / "Skerriwind";
    fs::create_directories(root_);
    // The launcher lives under a path with spaces, as under "Program Files".
    const fs::path source = platform::toPath(test::hostPath(SK_LAUNCHER_EXE));
    launcher_ = base_ / "Program Files" / "Sk launcher" / source.filename();
    fs::create_directories(launcher_.parent_path());
    fs::copy_file(source, launcher_);
  }
  void TearDown() override {
    test::removeScratch(base_);
  }

  test::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-install-dir", platform::fromPath(root_)});
    return runProgram(platform::fromPath(launcher_), args);
  }
  std::vector<std::string> loopback(std::vector<std::string> args) {
    args.insert(args.end(), {"-allow-loopback-test", "-server", "http://127.0.0.1:9", "-public-key", kKey});
    return args;
  }
  void install(const std::string& channel) {
    fs::create_directories(root_ / "versions" / "release-1");
    std::ofstream(root_ / "current.json") << R"({"version":"1.4.1","channel":")" << channel
                                          << R"(","directory":"release-1","sequence":4})";
  }

  fs::path base_, root_, launcher_;
};

TEST_F(Cli, HelpAndSyntaxErrors) {
  auto help = run({"-help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.err.find("per-user installation directory"), std::string::npos) << help.err;
  EXPECT_EQ(help.out, "");

  auto unknown = run({"--frobnicate"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("-frobnicate"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("Usage of"), std::string::npos);

  EXPECT_EQ(run({"-action"}).exitCode, 2);
}

TEST_F(Cli, FailuresPrintTextOrJsonAndExitOne) {
  auto text = run(loopback({"-action", "frobnicate"}));
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err.substr(0, text.err.find_last_not_of("\r\n") + 1), "unknown action \"frobnicate\"");

  install("beta");  // the saved channel becomes the default
  auto json = run(loopback({"-action", "frobnicate", "-json"}));
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_EQ(json.out.substr(0, json.out.find_last_not_of("\r\n") + 1),
            R"({"status":"error","current":"","latest":"","channel":"beta","message":"unknown action \"frobnicate\""})");

  auto channel = run({"-channel", "gamma", "-action", "check"});
  EXPECT_EQ(channel.exitCode, 1);
  EXPECT_NE(channel.err.find("choose stable or beta"), std::string::npos) << channel.err;

  // A plain build has no release configuration: every action is refused, launch included.
  auto plain = run({"-action", "launch", "-json"});
  EXPECT_EQ(plain.exitCode, 1);
  EXPECT_NE(plain.out.find("no valid release public key"), std::string::npos) << plain.out;
}

#ifndef _WIN32
// The native program has no window (the Windows one is driven in tests/window).
TEST_F(Cli, WithoutActionTheWindowPathExplainsAndExitsOne) {
  auto r = run({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("-action"), std::string::npos) << r.err;
}
#endif

TEST_F(Cli, LaunchStartsTheGameWithItsArguments) {
  install("stable");
  const fs::path game = root_ / "versions" / "release-1";
  fs::copy_file(platform::toPath(test::hostPath(SK_TESTGAME_EXE)), game / "Skerriwind.exe");

  auto r = run(loopback({"-action", "launch", "-json"}));
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find_last_not_of("\r\n") + 1),
            R"({"status":"ready","current":"1.4.1","latest":"1.4.1","channel":"stable","message":"Skerriwind launched."})");

  // The launcher does not wait for the game: wait here for its record.
  const fs::path record = game / "launch-record.txt";
  for (int i = 0; i < 200 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(fs::equivalent(platform::toPath(lines[0].substr(4)), game), true) << lines[0];
  EXPECT_EQ(lines[1], "arg=--");
  EXPECT_EQ(lines[2], "arg=--skerriwind-launcher=" + platform::fromPath(launcher_));
  EXPECT_EQ(lines[3], "arg=--skerriwind-version=1.4.1");
  EXPECT_EQ(lines[4], "arg=--skerriwind-channel=stable");
}

TEST_F(Cli, LaunchOfAnotherChannelStartsNothing) {
  install("stable");
  auto r = run(loopback({"-action", "launch", "-channel", "beta"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("selected channel is not installed; choose Update first"), std::string::npos);
}

}  // namespace
}  // namespace sk
