// The launcher's command line as users and scripts meet it: options, exit codes, printed
// results, and starting the game.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "release/updater/platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"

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

// A server that is busy once and cuts one body still ends in one run: each retry is one line on
// standard error; with -json nothing but the result is printed.
TEST_F(Cli, RetriesAreOneLineEachOnStandardErrorAndSilentInJson) {
  test::Server server(base_ / "store");
  test::ReleaseOptions o;
  o.chunkSize = 64 * 1024;
  // Bytes that do not compress, so that a body cut after 1000 bytes is cut in its middle.
  auto r = test::makeRelease({{"Skerriwind.exe", test::randomBytes(300 * 1024, 7)},
                              {"data/level.pak", test::randomBytes(100 * 1024, 8)}},
                             o);
  ASSERT_TRUE(test::writeStore(base_ / "store", r).has_value());
  std::mutex mutex;
  int chunkAnswers = 0;
  server.setHook([&](const test::HttpRequestRecord& request, test::Reply& reply) {
    if (!request.Target.starts_with("/chunks/")) return;
    std::lock_guard lock(mutex);
    const int n = chunkAnswers++ % 100;  // each install starts again at 100
    if (n == 0) {
      reply = test::Reply{};
      reply.Status = 503;
      reply.setHeader("Retry-After", "1");
    } else if (n == 1) {
      reply.DropAfter = 1000;
    }
  });
  const auto install = [&](const fs::path& root, bool json) {
    std::vector<std::string> args{"-install-dir", platform::fromPath(root), "-action", "install",
                                  "-allow-loopback-test", "-server", server.url(), "-public-key",
                                  test::testKeys().publicHex()};
    if (json) args.push_back("-json");
    return runProgram(platform::fromPath(launcher_), args);
  };

  const auto text = install(root_, false);
  EXPECT_EQ(text.exitCode, 0) << text.err << text.out;
  std::vector<std::string> retries;
  for (std::size_t at = 0; (at = text.err.find("retrying chunk ", at)) != std::string::npos; ++at) {
    retries.push_back(text.err.substr(at, text.err.find('\n', at) - at));
  }
  ASSERT_EQ(retries.size(), 2u) << text.err;
  EXPECT_NE(text.err.find(" in 1.0 s: "), std::string::npos) << text.err;  // as the server asked

  {
    std::lock_guard lock(mutex);
    chunkAnswers = 0;
  }
  const auto json = install(base_ / "json root", true);
  EXPECT_EQ(json.exitCode, 0) << json.err << json.out;
  EXPECT_EQ(json.err.find("retrying"), std::string::npos) << json.err;
  EXPECT_TRUE(json.out.starts_with(R"({"status":"ready")")) << json.out;
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << json.out;  // one result line, as always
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

// A version in current.json with a NUL character (JSON "\u0000") would reach the game cut
// short: the launch is refused and nothing starts.
TEST_F(Cli, LaunchRefusesAVersionWithANulCharacter) {
  fs::create_directories(root_ / "versions" / "release-1");
  std::ofstream(root_ / "current.json")
      << R"({"version":"1.4\u00001","channel":"stable","directory":"release-1","sequence":4})";
  const fs::path game = root_ / "versions" / "release-1";
  fs::copy_file(platform::toPath(test::hostPath(SK_TESTGAME_EXE)), game / "Skerriwind.exe");
  auto r = run(loopback({"-action", "launch"}));
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.err.find("argument 3 holds a NUL character"), std::string::npos) << r.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(game / "launch-record.txt"));
}

// The version the game runs from is not reclaimed while it runs: neither by a repair that
// replaces it nor by two updates that leave it behind. Once the game has ended, the next
// action reclaims it.
TEST_F(Cli, TheVersionTheGameRunsFromStaysUntilTheGameEnds) {
  test::Server server(base_ / "store");
  const std::string game = test::readAll(platform::toPath(test::hostPath(SK_TESTGAME_EXE)));
  const auto publish = [&](int n) {
    test::ReleaseOptions o;
    o.version = "1." + std::to_string(n) + ".0";
    o.sequence = n;
    auto r = test::makeRelease({{"Skerriwind.exe", game}, {"data/level.pak", "level " + std::to_string(n)}}, o);
    ASSERT_TRUE(test::writeStore(base_ / "store", r).has_value());
  };
  const auto action = [&](const std::string& what, const std::vector<std::string>& env = {}) {
    auto r = runProgram(platform::fromPath(launcher_),
                        {"-install-dir", platform::fromPath(root_), "-action", what, "-allow-loopback-test",
                         "-server", server.url(), "-public-key", test::testKeys().publicHex()},
                        env);
    EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err << r.out;
  };
  const auto currentDirectory = [&] {
    const std::string text = test::readAll(root_ / "current.json");
    const std::size_t at = text.find(R"("directory":")") + 13;
    return root_ / "versions" / text.substr(at, text.find('"', at) - at);
  };
  publish(1);
  action("update");
  publish(2);
  action("update");
  const fs::path running = currentDirectory();
  const fs::path stop = base_ / "stop-the-game";
  action("launch", {"SK_TESTGAME_WAIT_FOR=" + test::hostPath(platform::fromPath(stop))});
  for (int i = 0; i < 200 && !fs::exists(running / "launch-record.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(running / "launch-record.txt"));

  action("repair");
  EXPECT_NE(currentDirectory(), running);
  publish(3);
  action("update");
  publish(4);
  action("update");
  for (const char* name : {"Skerriwind.exe", "data/level.pak", "launch-record.txt"}) {
    EXPECT_TRUE(fs::exists(running / name)) << name << " went while the game ran";
  }
  EXPECT_EQ(test::readAll(running / "data" / "level.pak"), "level 2");

  test::writeAll(stop, "");
  for (int i = 0; i < 200 && !fs::exists(platform::fromPath(stop) + ".done"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(platform::fromPath(stop) + ".done"));
  // The game's process may take a moment to end after its last write.
  for (int i = 0; i < 20 && fs::exists(running); ++i) {
    action("update");
    if (fs::exists(running)) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_FALSE(fs::exists(running));
  EXPECT_EQ(test::namesIn(root_ / "versions").size(), 2u);
}

TEST_F(Cli, LaunchOfAnotherChannelStartsNothing) {
  install("stable");
  auto r = run(loopback({"-action", "launch", "-channel", "beta"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("selected channel is not installed; choose Update first"), std::string::npos);
}

}  // namespace
}  // namespace sk
