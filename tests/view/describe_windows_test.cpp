// Errors as the Windows build of the updater makes them.
#include <gtest/gtest.h>

#include <system_error>

#include "common/error.h"
#include "launcher/view/view.h"

namespace sk::launcher {
namespace {

TEST(DescribeWindows, AccessDeniedIsAPermissionError) {
  // ERROR_ACCESS_DENIED from CreateFileW, with the system's own message.
  const Error denied = Error::system(std::error_code(5, std::system_category()),
                                     "open C:\\Users\\ana\\AppData\\Local\\Skerriwind\\"
                                     "current.json: Access is denied.");
  const description got = describe("update", Error::wrap("write state: ", denied), "Stable");
  EXPECT_EQ(got.headline, "Skerriwind can't write to its folder");
  EXPECT_EQ(got.advice, "Another program may be holding a file open. Close it, then try again.");
  EXPECT_EQ(describe("launch", denied, "Stable").headline, "Skerriwind can't write to its folder");
}

TEST(DescribeWindows, DiskFullByItsWindowsText) {
  // ERROR_DISK_FULL
  const Error full = Error::system(std::error_code(112, std::system_category()),
                                   "There is not enough space on the disk.");
  EXPECT_EQ(describe("repair", full, "Stable").headline, "Not enough disk space");
}

}  // namespace
}  // namespace sk::launcher
