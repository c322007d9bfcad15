// The Windows program's resources: the application manifest, the nine-size group icon and the
// carried fonts.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher/resources/resource_ids.h"

#include "release/updater/platform/platform.h"
#include "tests/support/process.h"

namespace sk {
namespace {

namespace fs = std::filesystem;

// Frees the library when the test leaves its scope, also through a failed ASSERT, which returns
// from the test body at once. The null check keeps a failed load away from FreeLibrary.
struct Module {
  HMODULE handle;
  ~Module() {
    if (handle) FreeLibrary(handle);
  }
};

// Returns a copy of the resource's bytes, with the length taken from SizeofResource, so zero bytes
// inside the data are kept. An absent resource gives an empty string, which then fails the
// callers' size and content checks.
std::string resource(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC found = FindResourceW(module, name, type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const auto* data = static_cast<const char*>(LockResource(loaded));
  return std::string(data, SizeofResource(module, found));
}

TEST(Resources, ManifestAndIconAreEmbedded) {
  const auto exe = platform::toPath(test::hostPath(SK_LAUNCHER_EXE)).wstring();
  // Mapped as data only: Windows runs none of the launcher's code and does not resolve its
  // imports, yet the resource functions work on the handle.
  Module module{LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
  ASSERT_NE(module.handle, nullptr);

  const std::string manifest = resource(module.handle, RT_MANIFEST, MAKEINTRESOURCEW(1));
  for (const char* part : {"<description>Skerriwind launcher</description>",
                           "Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"",
                           "level=\"asInvoker\"", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                           ">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }

  // GRPICONDIR: reserved, type 1, count, then 14-byte entries (width 0 means 256).
  const std::string group = resource(module.handle, RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  // The six header bytes must be present before bytes 4 and 5 are read for the count.
  ASSERT_GE(group.size(), 6u) << "no group icon 1";
  // The count is a little-endian 16-bit number: bytes 09 00 give 9 | 0 << 8 = 9. The casts stop a
  // byte above 127 from turning negative.
  const int count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
  ASSERT_EQ(count, 9);
  std::string widths;
  for (int i = 0; i < count; ++i) {
    // Entry i starts at 6 + 14 * i, so entry 2 starts at byte 34. Its first byte is the width.
    const int w = static_cast<unsigned char>(group[6 + 14 * i]);
    widths += std::to_string(w == 0 ? 256 : w) + " ";
    // The low byte of the entry's bit count, which stands six bytes into the entry.
    const int bits = static_cast<unsigned char>(group[6 + 14 * i + 6]);
    EXPECT_EQ(bits, 32) << "entry " << i;
  }
  // Compares the order as well as the set of sizes; each number carries a trailing space.
  EXPECT_EQ(widths, "16 20 24 32 40 48 64 128 256 ");
}

TEST(Resources, FontsAreCarriedWithTheirLicence) {
  const fs::path exe = platform::toPath(test::hostPath(SK_LAUNCHER_EXE));
  Module module{LoadLibraryExW(exe.wstring().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
  ASSERT_NE(module.handle, nullptr);
  // Michroma Regular 1.100, IBM Plex Sans 3.201 (variable), IBM Plex Mono Regular 2.3.
  const struct {
    int id;
    std::size_t size;
  } fonts[] = {{SK_FONT_MICHROMA, 62968}, {SK_FONT_PLEX_SANS, 140088}, {SK_FONT_PLEX_MONO, 133796}};
  for (const auto& f : fonts) {
    const std::string data = resource(module.handle, RT_RCDATA, MAKEINTRESOURCEW(f.id));
    // An exact size also catches two fonts embedded under each other's id.
    EXPECT_EQ(data.size(), f.size) << "font " << f.id;
    // The length 4 is needed: the literal starts with a zero byte, so without it the string would
    // be empty. 00 01 00 00 is the version tag of a font with TrueType outlines.
    EXPECT_EQ(data.substr(0, 4), std::string("\0\1\0\0", 4)) << "font " << f.id << " is no TrueType file";
  }

  // The licence is a file beside the program, not a resource. If it cannot be opened, the text is
  // empty and the searches below fail.
  std::ifstream licence(exe.parent_path() / "FONTS-LICENSE.txt");
  const std::string text((std::istreambuf_iterator<char>(licence)), std::istreambuf_iterator<char>());
  for (const char* part : {"Michroma", "IBM Plex Sans", "IBM Plex Mono", "SIL OPEN FONT LICENSE Version 1.1"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace sk
