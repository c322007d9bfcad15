// Windows only: removing a version directory never goes through a symbolic link or junction
// inside it, a read-only game file does not stop the removal, nothing outside the tree changes
// through a hard link, and a directory held open as a program's working directory stays.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "release/updater/platform/tree.h"
#include "release/updater/store/reclaim.h"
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

// A read-only file outside the tree, hard-linked into it: its read-only mark belongs to the
// file, so clearing it to delete the tree's name would change the outside file.
TEST(ReclaimWindows, AHardLinkedReadOnlyFileOutsideKeepsItsMark) {
  const fs::path base = test::scratchDir("sk-reclaim-windows");
  const fs::path outside = base / "outside.pak", tree = base / "release-7";
  test::writeAll(outside, "mine");
  ASSERT_TRUE(SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_READONLY));
  fs::create_directories(tree / "data");
  test::writeAll(tree / "data" / "own.pak", "x");
  ASSERT_TRUE(CreateHardLinkW((tree / "data" / "linked.pak").c_str(), outside.c_str(), nullptr));

  internal::removeTree(tree);  // the linked name may stay: that is allowed, a change is not
  EXPECT_FALSE(fs::exists(tree / "data" / "own.pak"));
  const DWORD attributes = GetFileAttributesW(outside.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(test::readAll(outside), "mine");
  SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (fs::exists(tree / "data" / "linked.pak")) {
    SetFileAttributesW((tree / "data" / "linked.pak").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  test::removeScratch(base);
}

// A program's working directory is a handle on the directory without delete sharing: the
// version directory is then in use and stays whole; once the handle is gone it is removed,
// with no removal name left behind.
TEST(ReclaimWindows, AVersionHeldAsAWorkingDirectoryStays) {
  const fs::path base = test::scratchDir("sk-reclaim-windows");
  const fs::path versions = base / "versions";
  fs::create_directories(versions / "release-5" / "data");
  test::writeAll(versions / "release-5" / "Skerriwind.exe", "game");
  test::writeAll(versions / "release-5" / "data" / "level.pak", "level");
  HANDLE cwd = CreateFileW((versions / "release-5").c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(cwd, INVALID_HANDLE_VALUE);
  EXPECT_EQ(internal::removeVersionDirectory(versions, "release-5"), internal::Removal::InUse);
  EXPECT_EQ(test::readAll(versions / "release-5" / "data" / "level.pak"), "level");
  EXPECT_EQ(test::namesIn(versions), std::set<std::string>{"release-5"});
  CloseHandle(cwd);
  EXPECT_EQ(internal::removeVersionDirectory(versions, "release-5"), internal::Removal::Removed);
  EXPECT_TRUE(test::namesIn(versions).empty());
  test::removeScratch(base);
}

}  // namespace
}  // namespace sk::updater
