// Windows only: a target held open by another program without delete sharing.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "release/updater/platform/platform.h"
#include "release/updater/store/atomic.h"

namespace sk::updater {
namespace {

TEST(AtomicWindows, HeldTargetFailsWithTheSystemErrorAndKeepsBothFiles) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "sk-atomic-held";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "from") << "new";
  std::ofstream(dir / "to") << "old";
  HANDLE held = CreateFileW((dir / "to").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto start = std::chrono::steady_clock::now();
  auto r = replace(platform::fromPath(dir / "from"), platform::fromPath(dir / "to"));
  const auto waited = std::chrono::steady_clock::now() - start;
  CloseHandle(held);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::System));
  EXPECT_GE(waited, std::chrono::milliseconds(400));  // it retried before giving up
  EXPECT_EQ(*platform::readFile(platform::fromPath(dir / "from")), "new");
  EXPECT_EQ(*platform::readFile(platform::fromPath(dir / "to")), "old");
  // A reader that shares deletion (as the updater's own readers do) does not block it.
  auto reading = platform::readFile(platform::fromPath(dir / "to"));
  EXPECT_TRUE(reading.has_value());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sk::updater
