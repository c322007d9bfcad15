// The commit's rename of current.json succeeds but the flush of the root that follows fails
// (a failing disk, some network file systems): the version current.json names stays on disk,
// whole, and so does the older one; the next update finds it installed.
#include "tests/reliability/fixture.h"

namespace sk::test {
namespace {

TEST_F(ReliabilityTest, AFailedFlushAfterTheCommitKeepsTheVersionItNames) {
  const auto a = gameRelease("3.0.0", 8, 300);
  const auto b = gameRelease("3.0.1", 9, 400);
  installA(a);
  publish(b);

  auto updated = runProgram(launcher(), launcherArgs("update"),
                            {"LD_PRELOAD=" SK_FAIL_DIR_SYNC_LIB,
                             "SK_FAIL_DIR_SYNC=" + platform::fromPath(root_)});
  // The flush is reported: the rename may not survive a power cut.
  EXPECT_EQ(updated.exitCode, 1) << updated.out << updated.err;
  EXPECT_NE(updated.out.find("Input/output error"), std::string::npos) << updated.out;

  auto s = updater::Status(config_);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  ASSERT_EQ(s->Version, "3.0.1");
  auto intact = updater::verifyInstalled(config_, *s, b.manifest);
  EXPECT_TRUE(intact.has_value()) << intact.error().message();
  EXPECT_EQ(s->PreviousDirectory, stateA_.Directory);
  EXPECT_TRUE(updater::verifyInstalled(config_, stateA_, a.manifest).has_value());

  // Without the fault the next update has nothing to do, and the older version stays the
  // one to go back to.
  server_->resetCounters();
  auto again = updater::Update(Context(), config_, nullptr);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->Directory, s->Directory);
  EXPECT_EQ(server_->requestCount("/chunks/"), 0u);
  auto back = updater::Rollback(config_);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->Directory, stateA_.Directory);
}

}  // namespace
}  // namespace sk::test
