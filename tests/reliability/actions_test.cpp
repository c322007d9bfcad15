// The install, update, repair and rollback actions of the real launcher executable: results,
// messages, progress lines and exit codes, against a loopback release server.
#include "tests/reliability/fixture.h"

namespace sk::test {
namespace {

std::string firstLine(const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); }

std::string readyJson(const std::string& version) {
  return R"({"status":"ready","current":")" + version + R"(","latest":")" + version +
         R"(","channel":"stable","message":"Skerriwind )" + version + R"( is ready."})";
}

TEST_F(ReliabilityTest, ActionsThroughTheLauncher) {
  const auto a = gameRelease("1.4.1", 6, 100);
  const auto b = gameRelease("1.4.2", 7, 200);
  publish(a);

  // Nothing installed: rollback fails with the platform's not-found error, no result.
  auto none = runProgram(launcher(), launcherArgs("rollback", false));
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");

  // install in text mode: progress lines on standard error, the message on standard output.
  auto installed = runProgram(launcher(), launcherArgs("install", false));
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_EQ(firstLine(installed.out), "Skerriwind 1.4.1 is ready.");
  std::size_t downloads = 0, complete = 0;
  std::istringstream lines(installed.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("download ")) ++downloads;
    if (line.starts_with("complete ")) ++complete;
  }
  EXPECT_EQ(downloads, a.chunks.size()) << installed.err;
  EXPECT_EQ(complete, 1u) << installed.err;

  // Right after the first install there is nothing to go back to.
  auto first = runProgram(launcher(), launcherArgs("rollback", false));
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(firstLine(first.err), "no previous release");

  // A newer release: check says so, update installs it, with -json and no progress lines.
  publish(b);
  auto check = runProgram(launcher(), launcherArgs("check"));
  EXPECT_EQ(firstLine(check.out),
            R"({"status":"available","current":"1.4.1","latest":"1.4.2","channel":"stable",)"
            R"("message":"Update available: restart to update."})");
  auto updated = runProgram(launcher(), launcherArgs("update"));
  ASSERT_EQ(updated.exitCode, 0) << updated.out << updated.err;
  EXPECT_EQ(firstLine(updated.out), readyJson("1.4.2"));
  EXPECT_EQ(updated.err, "");

  // Installed and intact: update downloads nothing.
  server_->resetCounters();
  auto again = runProgram(launcher(), launcherArgs("update"));
  EXPECT_EQ(firstLine(again.out), readyJson("1.4.2"));
  EXPECT_EQ(server_->requestCount("/chunks/"), 0u);

  // rollback, then check reports the newest release as available again.
  auto back = runProgram(launcher(), launcherArgs("rollback"));
  ASSERT_EQ(back.exitCode, 0) << back.out;
  EXPECT_EQ(firstLine(back.out), readyJson("1.4.1"));
  auto recheck = runProgram(launcher(), launcherArgs("check"));
  EXPECT_NE(recheck.out.find(R"("status":"available")"), std::string::npos) << recheck.out;

  // repair installs the newest release from the cache.
  server_->resetCounters();
  auto repaired = runProgram(launcher(), launcherArgs("repair"));
  ASSERT_EQ(repaired.exitCode, 0) << repaired.out;
  EXPECT_EQ(firstLine(repaired.out), readyJson("1.4.2"));
  EXPECT_EQ(server_->requestCount("/chunks/"), 0u);
  auto s = updater::Status(config_);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Previous, "1.4.1");

  // A failure of the updater is printed as an error record with its text unchanged.
  fs::remove(root_ / "versions" / s->PreviousDirectory / "Skerriwind.exe");
  auto damaged = runProgram(launcher(), launcherArgs("rollback"));
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.out.find(R"("status":"error")"), std::string::npos) << damaged.out;
}

}  // namespace
}  // namespace sk::test
