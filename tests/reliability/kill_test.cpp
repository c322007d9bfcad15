// The launcher killed in the middle of an update, at every interesting system call (natively,
// under strace) and at random moments (natively and under Wine): the installation is always
// either the old version or the complete new one, and the next update completes, fetching only
// what no run had finished or begun.
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "tests/reliability/child.h"
#include "tests/reliability/fixture.h"

namespace sk::test {
namespace {

using namespace std::chrono_literals;

class KillTest : public ReliabilityTest {
 protected:
  void SetUp() override {
    ReliabilityTest::SetUp();
    installA(gameRelease("1.0.0", 1, 100));
    b_ = gameRelease("1.1.0", 2, 200, 256 * 1024, 3);
    publish(b_);
    fs::copy(root_, base_ / "template", fs::copy_options::recursive);
  }
  // Back to A installed and nothing of B on disk.
  void reset(const char* from = "template") {
    fs::remove_all(root_);
    fs::copy(base_ / from, root_, fs::copy_options::recursive);
  }
  Release b_;
};

#ifndef _WIN32
TEST_F(KillTest, AtEveryInterestingSystemCall) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/bootstrap installs it)";
  // Each system call is counted on its own: for each of them, kill at its first, second, ...
  // call until a run completes without reaching that count.
  std::int64_t partials = 0;
  int kills = 0;
  for (const std::string call : {"openat", "write", "fsync", "rename", "unlink", "mkdir"}) {
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 2000) << call;
      reset();
      std::vector<std::string> args{"-f", "-qq", "-o", "/dev/null", "-e",
                                    "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n),
                                    launcher()};
      const auto more = launcherArgs("update");
      args.insert(args.end(), more.begin(), more.end());
      const auto run = runProgram(strace, args);
      const std::string when = call + " #" + std::to_string(n);
      if (run.exitCode == 0) {
        std::printf("%s: %d kills\n", call.c_str(), n - 1);
        EXPECT_NE(run.out.find(R"("status":"ready")"), std::string::npos) << when << run.out;
        expectConsistent(b_, when);
        break;
      }
      ASSERT_EQ(run.exitCode, 128 + 9) << when << ": " << run.out << run.err;
      ++kills;
      expectConsistent(b_, when);
      missingBytes(b_, &partials);
      finishUpdate(b_, when);
      if (HasFatalFailure()) return;
    }
  }
  RecordProperty("kills", kills);
  EXPECT_GT(kills, 20);
  EXPECT_GT(partials, 0) << "no run was killed inside a chunk download";
}

// Every flush made slow (300 ms under strace), the update killed at its n-th write: the files
// and chunks written so far wait for their background flush and rename when the kill comes.
// The installation is A or B, and the next update completes, fetching only what is missing.
TEST_F(KillTest, WhileBackgroundFlushesArePending) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/bootstrap installs it)";
  int pendingRenames = 0, kills = 0;
  for (int n = 2;; n += 3) {
    ASSERT_LT(n, 500);
    reset();
    std::vector<std::string> args{"-f", "-qq", "-o", "/dev/null", "-e",
                                  "inject=fsync:delay_enter=300000", "-e",
                                  "inject=write:signal=SIGKILL:when=" + std::to_string(n),
                                  launcher()};
    const auto more = launcherArgs("update");
    args.insert(args.end(), more.begin(), more.end());
    const auto run = runProgram(strace, args);
    const std::string when = "write #" + std::to_string(n);
    if (run.exitCode == 0) {
      expectConsistent(b_, when);
      break;
    }
    ASSERT_EQ(run.exitCode, 128 + 9) << when << ": " << run.out << run.err;
    ++kills;
    expectConsistent(b_, when);
    // A verified chunk whose flush and rename had not run: its partial file is complete.
    for (const auto& [digest, bytes] : b_.chunks) {
      std::error_code ec;
      if (fs::file_size(root_ / "cache" / (digest + ".part"), ec) == bytes.size() && !ec) {
        ++pendingRenames;
      }
    }
    finishUpdate(b_, when);
    if (HasFatalFailure()) return;
  }
  std::printf("%d kills, %d chunks waiting for their rename\n", kills, pendingRenames);
  EXPECT_GT(kills, 3);
  EXPECT_GT(pendingRenames, 0) << "no kill came while a chunk waited for its flush";
}

// B installed, C published: the update to C ends by removing A's directory, envelope and
// chunks. Killed at each removal, the installation is B or C and intact, and the next action
// (here an update with nothing left to install) finishes the reclaim.
TEST_F(KillTest, DuringTheReclaimAtEveryRemoval) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/bootstrap installs it)";
  auto sb = updater::Update(Context(), config_, nullptr);
  ASSERT_TRUE(sb.has_value()) << sb.error().message();
  const Release c = gameRelease("1.2.0", 3, 300, 256 * 1024, 3);
  publish(c);
  fs::copy(root_, base_ / "template-b", fs::copy_options::recursive);
  int kills = 0;
  for (const std::string call : {"unlink", "unlinkat", "rmdir"}) {
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 500) << call;
      reset("template-b");
      std::vector<std::string> args{"-f", "-qq", "-o", "/dev/null", "-e",
                                    "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n),
                                    launcher()};
      const auto more = launcherArgs("update");
      args.insert(args.end(), more.begin(), more.end());
      const auto run = runProgram(strace, args);
      const std::string when = call + " #" + std::to_string(n);
      if (run.exitCode == 0) {
        std::printf("%s: %d kills\n", call.c_str(), n - 1);
        break;
      }
      ASSERT_EQ(run.exitCode, 128 + 9) << when << ": " << run.out << run.err;
      ++kills;
      auto s = updater::Status(config_);
      ASSERT_TRUE(s.has_value()) << when << ": " << s.error().message();
      const Release& installed = s->Version == c.manifest.Version ? c : b_;
      EXPECT_EQ(s->Directory == sb->Directory, &installed == &b_) << when;
      EXPECT_TRUE(fs::exists(platform::toPath(s->Executable))) << when;
      auto intact = updater::verifyInstalled(config_, *s, installed.manifest);
      EXPECT_TRUE(intact.has_value()) << when << ": " << intact.error().message();

      const auto next = runProgram(launcher(), launcherArgs("update"));
      ASSERT_EQ(next.exitCode, 0) << when << ": " << next.out << next.err;
      auto done = updater::Status(config_);
      ASSERT_TRUE(done.has_value()) << when << ": " << done.error().message();
      EXPECT_EQ(done->Version, c.manifest.Version) << when;
      EXPECT_EQ(done->PreviousDirectory, sb->Directory) << when;
      expectKept(*done, c, b_, when);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(kills, 8);
}
#endif

// An update killed while it downloads, three times over: each run removes what the one before
// left at its start, and the next complete update leaves only the two versions it keeps.
TEST_F(KillTest, KilledMidDownloadLeavesNoPartialDirectory) {
  server_->setHook([](const HttpRequestRecord& req, Reply&) {
    if (req.Target.starts_with("/chunks/")) std::this_thread::sleep_for(50ms);
  });
  const auto out = base_ / "out.txt", err = base_ / "err.txt";
  std::set<std::string> seen;
  for (int i = 1; i <= 3; ++i) {
    const std::string when = "kill " + std::to_string(i);
    server_->resetCounters();
    auto child = Child::start(launcher(), launcherArgs("update"), out, err);
    ASSERT_TRUE(child.has_value());
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (server_->requestCount("/chunks/") < 2 && std::chrono::steady_clock::now() < end) {
      ASSERT_FALSE(child->wait(5ms).has_value()) << when << ": " << readAll(out) << readAll(err);
    }
    child->kill();
    auto dirs = namesIn(root_ / "versions");
    ASSERT_TRUE(dirs.erase(stateA_.Directory)) << when;
    // Only the directory of the run just killed: the earlier ones went at its start.
    ASSERT_EQ(dirs.size(), 1u) << when << ": " << ::testing::PrintToString(dirs);
    EXPECT_TRUE(seen.insert(*dirs.begin()).second) << when;
    expectConsistent(b_, when);
  }
  server_->setHook(nullptr);
  const auto run = runProgram(launcher(), launcherArgs("update"));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  auto s = updater::Status(config_);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(namesIn(root_ / "versions"),
            (std::set<std::string>{stateA_.Directory, s->Directory}));
  EXPECT_TRUE(updater::verifyInstalled(config_, *s, b_.manifest).has_value());
}

TEST_F(KillTest, AtRandomMomentsFromASlowServer) {
  // Each chunk answer waits a little, so that the update spends its time where it fetches.
  server_->setHook([](const HttpRequestRecord& req, Reply&) {
    if (req.Target.starts_with("/chunks/")) std::this_thread::sleep_for(30ms);
  });
  const auto out = base_ / "out.txt", err = base_ / "err.txt";
  // How long an undisturbed update takes, start-up included.
  reset();
  const auto start = std::chrono::steady_clock::now();
  {
    auto child = Child::start(launcher(), launcherArgs("update"), out, err);
    ASSERT_TRUE(child.has_value());
    ASSERT_EQ(child->wait(120s), 0) << readAll(out) << readAll(err);
  }
  const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);

  std::mt19937 gen(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  std::uniform_int_distribution<long> moment(0, static_cast<long>(full.count()));
  for (int i = 0; i < 12; ++i) {
    reset();
    const auto after = std::chrono::milliseconds(moment(gen));
    const std::string when = "killed after " + std::to_string(after.count()) + " ms";
    auto child = Child::start(launcher(), launcherArgs("update"), out, err);
    ASSERT_TRUE(child.has_value());
    if (!child->wait(after)) child->kill();
    expectConsistent(b_, when);
    finishUpdate(b_, when);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace sk::test
