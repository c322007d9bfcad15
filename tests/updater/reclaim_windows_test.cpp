// Windows only: removing a version directory never goes through a symbolic link or junction
// inside it, and a read-only game file does not stop the removal.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "release/updater/reclaim_internal.h"
#include "tests/support/scratch.h"

namespace sk::updater {
namespace {

namespace fs = std::filesystem;

TEST(ReclaimWindows, TreeRemovalStopsAtLinks) {
  const fs::path base = test::scratchDir("sk-reclaim-windows");
  fs::create_directories(base / "outside");
  test::writeAll(base / "outside" / "precious.txt", "mine");
  const fs::path tree = base / "release-7";
  fs::create_directories(tree / "data");
  test::writeAll(tree / "data" / "locked.pak", "x");
  SetFileAttributesW((tree / "data" / "locked.pak").c_str(), FILE_ATTRIBUTE_READONLY);
  // Wine reports success for a link it never makes: look.
  const bool linked =
      CreateSymbolicLinkW((tree / "data" / "levels").c_str(), (base / "outside").c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY |
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      GetFileAttributesW((tree / "data" / "levels").c_str()) != INVALID_FILE_ATTRIBUTES;

  // A link in place of the tree itself is left alone.
  if (linked) {
    ASSERT_TRUE(CreateSymbolicLinkW((base / "release-8").c_str(), (base / "outside").c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY |
                                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
    EXPECT_FALSE(internal::removeTree(base / "release-8"));
    EXPECT_TRUE(fs::exists(base / "outside" / "precious.txt"));
  }
  EXPECT_TRUE(internal::removeTree(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(test::readAll(base / "outside" / "precious.txt"), "mine");
  test::removeScratch(base);
  if (!linked) GTEST_SKIP() << "no symbolic links here; the read-only file part passed";
}

}  // namespace
}  // namespace sk::updater
