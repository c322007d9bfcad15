/*
 * Exercises the update lock, atomic writes and the replacing rename against real files in a
 * scratch directory. The fixture only names the root, so a test that puts files there directly
 * creates it first, while others leave that to lock or atomicWrite. Outcomes are checked twice
 * over: in the returned result or error, and by reading the files back from disk. The tests of
 * writing also search the tree for temporaries left behind.
 */
#include "release/updater/store/atomic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "release/updater/platform/platform.h"
#include "tests/support/scratch.h"

namespace sk::updater {
namespace {

namespace fs = std::filesystem;

// The root sits one level below the scratch directory, so a test can place files beside it and
// TearDown still removes them.
class Atomic : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::scratchDir("sk-atomic") / "root";
  }
  void TearDown() override { test::removeScratch(root_.parent_path()); }
  std::string path(const std::string& name) const { return platform::fromPath(root_ / name); }
  // A failed read comes back as its message in angle brackets, so a comparison with the expected
  // content fails and shows the reason.
  std::string read(const std::string& name) const {
    auto data = platform::readFile(path(name));
    return data ? *data : "<" + data.error().message() + ">";
  }
  // The iterator throws if the root does not exist, so call this only after something has created
  // it.
  bool leftovers() const {
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.path().filename().string().starts_with(".write-")) return true;
    }
    return false;
  }
  fs::path root_;
};

TEST_F(Atomic, SecondLockFailsAtOnceUntilReleased) {
  auto first = lock(Layout(root_));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(fs::exists(root_ / "update.lock"));

  // Same process, second handle: the lock has to exclude other holders here too, not just other
  // processes.
  auto second = lock(Layout(root_));
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().message().starts_with("another update is active: "))
      << second.error().message();
  EXPECT_TRUE(second.error().is(ErrorKind::System));  // the system error stays reachable
  EXPECT_GT(second.error().message().size(), std::string("another update is active: ").size());

  // The object stays in scope, so it is the explicit release that lets the third attempt through.
  first->release();
  auto third = lock(Layout(root_));
  EXPECT_TRUE(third.has_value());
  EXPECT_TRUE(fs::exists(root_ / "update.lock"));  // never deleted
}

TEST_F(Atomic, LockCreatesTheRootAndKeepsTheFileContent) {
  fs::create_directories(root_);
  std::ofstream(root_ / "update.lock") << "x";
  {
    // Neither level of this path exists yet. The two locks have different roots, so they can be
    // held together.
    auto held = lock(Layout(root_ / "deeper" / "root"));
    EXPECT_TRUE(held.has_value());
    auto here = lock(Layout(root_));
    EXPECT_TRUE(here.has_value());
  }
  EXPECT_EQ(read("update.lock"), "x");
}

// A lock file replaced by a link (dangling or to an existing file elsewhere) or by a directory
// is refused with a clear error; nothing is created or changed where a link points.
TEST_F(Atomic, LockFileThatIsNotAPlainFileIsRefused) {
  const fs::path outside = root_.parent_path() / "outside";
  fs::create_directories(root_);
  struct Case {
    const char* name;
    bool link;
    bool targetExists;
  } cases[] = {{"link to a missing file", true, false},
               {"link to an existing file", true, true},
               {"directory", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For a link this removes the link itself, not its target, which is why the outside file is
    // removed separately.
    fs::remove_all(root_ / "update.lock");
    fs::remove(outside);
    if (c.targetExists) {
      std::ofstream(outside, std::ios::binary) << "elsewhere";
    }
    if (c.link) {
      std::error_code ec;
      // Creating links may need a privilege on Windows; the case is then skipped and the directory
      // case still runs.
      fs::create_symlink(outside, root_ / "update.lock", ec);
      if (ec || !fs::is_symlink(root_ / "update.lock")) {
        std::cout << "[ SKIPPED  ] " << c.name << ": no symbolic links here\n";
        continue;
      }
    } else {
      fs::create_directory(root_ / "update.lock");
    }
    auto held = lock(Layout(root_));
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().message(),
              "lock file is not a regular file: " + platform::fromPath(root_ / "update.lock"))
        << held.error().message();
    // Opening a dangling link for creation would make its target appear, so existence must match
    // what the case set up.
    EXPECT_EQ(fs::exists(outside), c.targetExists);
    if (c.targetExists) {
      EXPECT_EQ(read("../outside"), "elsewhere");
    }
  }
}

TEST_F(Atomic, WriteReplacesWholeAndLeavesNoTemporary) {
  ASSERT_TRUE(atomicWrite(path("manifests/a.json"), "first").has_value());
  ASSERT_TRUE(atomicWrite(path("manifests/a.json"), "second, longer").has_value());
  EXPECT_EQ(read("manifests/a.json"), "second, longer");
  // Empty data must still produce a file: had none been written, read would return a bracketed
  // error instead of "".
  ASSERT_TRUE(atomicWrite(path("empty"), "").has_value());
  EXPECT_EQ(read("empty"), "");
  EXPECT_FALSE(leftovers());
}

TEST_F(Atomic, CancelledWriteLeavesTheTargetUntouched) {
  ASSERT_TRUE(atomicWrite(path("current.json"), "old").has_value());
  Context ctx = Context().child();
  // Cancelled before the call, so the write has to notice it before it replaces the target.
  ctx.cancel();
  const std::string data = "new";
  auto r = atomicWriteContext(ctx, path("current.json"),
                              {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::Cancelled));
  EXPECT_EQ(read("current.json"), "old");
  EXPECT_FALSE(leftovers());
}

TEST_F(Atomic, FailedWriteReportsAndKeepsTheOldFile) {
  ASSERT_TRUE(atomicWrite(path("dir/current.json"), "old").has_value());
  // A file where the directory should be: the temporary file cannot be created.
  std::ofstream(root_ / "blocker") << "file";
  auto r = atomicWrite(path("blocker/current.json"), "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::System));
  EXPECT_EQ(read("dir/current.json"), "old");
  EXPECT_FALSE(leftovers());
}

TEST_F(Atomic, ReplaceMovesOverAndReportsMissingSources) {
  fs::create_directories(root_);
  std::ofstream(root_ / "from") << "new";
  std::ofstream(root_ / "to") << "old";
  ASSERT_TRUE(replace(path("from"), path("to")).has_value());
  EXPECT_EQ(read("to"), "new");
  EXPECT_FALSE(fs::exists(root_ / "from"));
  // The first call consumed the source, so repeating it meets a missing one; the target must keep
  // what it got.
  auto missing = replace(path("from"), path("to"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(platform::isNotFound(missing.error())) << missing.error().message();
  EXPECT_EQ(read("to"), "new");
}

}  // namespace
}  // namespace sk::updater
