// Windows only: removing a version directory never goes through a symbolic link or junction
// inside it, a read-only game file does not stop the removal, nothing outside the tree changes
// through a hard link, and a directory that a program works in, runs from or holds a file of
// stays whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "release/updater/platform/platform.h"
#include "release/updater/platform/tree.h"
#include "release/updater/store/reclaim.h"
#include "tests/support/process.h"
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
  EXPECT_EQ(internal::removeVersionDirectory(Layout(base), "release-5"), internal::Removal::InUse);
  EXPECT_EQ(test::readAll(versions / "release-5" / "data" / "level.pak"), "level");
  EXPECT_EQ(test::namesIn(versions), std::set<std::string>{"release-5"});
  CloseHandle(cwd);
  EXPECT_EQ(internal::removeVersionDirectory(Layout(base), "release-5"), internal::Removal::Removed);
  EXPECT_TRUE(test::namesIn(versions).empty());
  test::removeScratch(base);
}

// A game whose working directory is elsewhere, holding one of its files open without delete
// sharing: nothing of the version directory is removed or renamed while it does.
TEST(ReclaimWindows, AVersionWithAFileHeldOpenStaysWhole) {
  const fs::path base = test::scratchDir("sk-reclaim-windows");
  const fs::path versions = base / "versions", dir = versions / "release-5";
  fs::create_directories(dir / "data" / "levels");
  test::writeAll(dir / "Skerriwind.exe", "game");
  test::writeAll(dir / "data" / "f0.bin", "held");
  test::writeAll(dir / "data" / "levels" / "one.pak", "level");
  HANDLE open = CreateFileW((dir / "data" / "f0.bin").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  EXPECT_EQ(internal::removeVersionDirectory(Layout(base), "release-5"), internal::Removal::InUse);
  EXPECT_EQ(test::namesIn(versions), std::set<std::string>{"release-5"});
  EXPECT_EQ(test::readAll(dir / "Skerriwind.exe"), "game");
  EXPECT_EQ(test::readAll(dir / "data" / "levels" / "one.pak"), "level");
  CloseHandle(open);
  EXPECT_EQ(internal::removeVersionDirectory(Layout(base), "release-5"), internal::Removal::Removed);
  EXPECT_TRUE(test::namesIn(versions).empty());
  test::removeScratch(base);
}

#ifdef SK_TESTGAME_EXE
// A game started from the version directory with its working directory elsewhere: its program
// file is mapped by the system, not held open, and still keeps the directory whole.
TEST(ReclaimWindows, AVersionAGameRunsFromStaysWhole) {
  const fs::path base = test::scratchDir("sk-reclaim-windows");
  const fs::path versions = base / "versions", dir = versions / "release-6";
  fs::create_directories(dir / "data");
  fs::create_directories(base / "elsewhere");
  fs::copy_file(platform::toPath(test::hostPath(SK_TESTGAME_EXE)), dir / "Skerriwind.exe");
  test::writeAll(dir / "data" / "level.pak", "level");
  const fs::path stop = base / "stop";
  SetEnvironmentVariableW(L"SK_TESTGAME_WAIT_FOR", stop.c_str());
  std::wstring command = L"\"" + (dir / "Skerriwind.exe").wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                      CREATE_NO_WINDOW, nullptr, (base / "elsewhere").c_str(),
                                      &startup, &process);
  SetEnvironmentVariableW(L"SK_TESTGAME_WAIT_FOR", nullptr);
  ASSERT_TRUE(started);
  // The game is running once it has written its record.
  for (int i = 0; i < 500 && !fs::exists(base / "elsewhere" / "launch-record.txt"); ++i) Sleep(20);
  EXPECT_EQ(internal::removeVersionDirectory(Layout(base), "release-6"), internal::Removal::InUse);
  EXPECT_EQ(test::readAll(dir / "data" / "level.pak"), "level");
  EXPECT_EQ(test::namesIn(versions), std::set<std::string>{"release-6"});
  test::writeAll(stop, "");
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(internal::removeVersionDirectory(Layout(base), "release-6"), internal::Removal::Removed);
  EXPECT_TRUE(test::namesIn(versions).empty());
  test::removeScratch(base);
}
#endif

}  // namespace
}  // namespace sk::updater
