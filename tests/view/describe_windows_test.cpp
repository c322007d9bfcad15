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

TEST(DescribeWindows, DiskFullByItsCodeInAnyLanguage) {
  // ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL, worded as English Windows, Wine and a French
  // Windows word them; and a code that is not a full disk with the English words.
  struct row {
    const char* name;
    unsigned long code;
    const char* text;
    bool full;
  } rows[] = {
      {"ERROR_DISK_FULL", 112, "There is not enough space on the disk.", true},
      {"ERROR_DISK_FULL under Wine", 112, "Disk full.", true},
      {"ERROR_HANDLE_DISK_FULL in French", 39, "Le disque est plein.", true},
      {"ERROR_WRITE_FAULT", 29, "There is not enough space on the disk.", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Error err = Error::wrap(
        "write C:\\Skerriwind\\cache\\ab.part: ",
        Error::system(std::error_code(static_cast<int>(r.code), std::system_category()), r.text));
    EXPECT_EQ(diskFull(err), r.full);
    const description d = describe("repair", err, "Stable", {"C:\\Skerriwind", {}});
    EXPECT_EQ(d.headline == "Not enough disk space", r.full) << d.headline;
    if (r.full) {
      EXPECT_EQ(d.advice, "Free some space on drive C:, then try again. Your installed version is "
                          "unchanged.");
    }
  }
}

}  // namespace
}  // namespace sk::launcher
