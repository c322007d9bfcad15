// A launcher is often started from a Downloads folder, where a DLL named like a system library
// may already sit. The launcher must load its system libraries from System32 only.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "launcher/ui_windows/controls.h"
#include "release/updater/platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"
#include "tests/window/probe_windows.h"

namespace sk {
namespace {

namespace fs = std::filesystem;

// System libraries the launcher uses that are not KnownDLLs (those are always taken from
// System32, whatever lies beside the program).
const char* const kPlanted[] = {"bcrypt.dll", "CRYPT32.dll", "dwmapi.dll", "uxtheme.dll"};
const wchar_t* const kPrograms[] = {L"SkerriwindLauncher.exe", L"sk_planted_probe.exe",
                                    L"sk_restricted_probe.exe"};

// Wine prefers its built-in libraries; its per-program setting below makes it take a DLL of
// that name found on the search path first, as Windows does. Windows ignores the key.
std::wstring wineOverrides(const wchar_t* program) {
  return std::wstring(L"Software\\Wine\\AppDefaults\\") + program + L"\\DllOverrides";
}
void preferFoundLibraries(bool on) {
  for (const wchar_t* program : kPrograms) {
    const std::wstring key = wineOverrides(program);
    if (!on) {
      RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
      continue;
    }
    for (const wchar_t* dll : {L"bcrypt", L"crypt32", L"dwmapi", L"uxtheme"}) {
      const wchar_t value[] = L"native,builtin";
      RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), dll, REG_SZ, value, sizeof value);
    }
  }
}

class LibrarySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = test::scratchDir("sk planted");
    folder_ = base_ / "Downloads";
    fs::create_directories(folder_);
    const fs::path fake = platform::toPath(test::hostPath(SK_PLANTED_DLL));
    for (const char* name : kPlanted) fs::copy_file(fake, folder_ / name);
    preferFoundLibraries(true);
  }
  void TearDown() override {
    preferFoundLibraries(false);
    test::removeScratch(base_);
  }

  fs::path copyHere(const std::string& program) {
    const fs::path source = platform::toPath(test::hostPath(program));
    fs::copy_file(source, folder_ / source.filename());
    return folder_ / source.filename();
  }
  std::string loadedMarkers() const {
    std::string out;
    for (const char* name : kPlanted) {
      if (fs::exists(folder_ / (std::string(name) + ".loaded"))) out += std::string(name) + " ";
    }
    return out;
  }

  fs::path base_, folder_;
};

TEST_F(LibrarySearch, OnlyProgramsThatRestrictTheSearchAreSafe) {
  // An ordinary program falls for the planted DLLs: this shows that they and the Wine setting
  // above do what the other cases rely on.
  auto plain = test::runProgram(platform::fromPath(copyHere(SK_PLANTED_PROBE)), {});
  EXPECT_EQ(plain.exitCode, 66);
  EXPECT_EQ(loadedMarkers(), "bcrypt.dll ");
  fs::remove(folder_ / "bcrypt.dll.loaded");

  // Linked and started like the launcher, the same program uses both libraries from System32.
  auto safe = test::runProgram(platform::fromPath(copyHere(SK_RESTRICTED_PROBE)), {});
  EXPECT_EQ(safe.exitCode, 0);
  EXPECT_EQ(loadedMarkers(), "");
}

// The DLL names in a PE file's import table.
std::vector<std::string> staticImports(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    if (at + 4 > b.size()) return 0;
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) -> std::uint16_t { return static_cast<std::uint16_t>(u32(at) & 0xffff); };
  const std::size_t pe = u32(0x3c);
  const std::size_t optional = pe + 24;
  const std::size_t sections = optional + u16(pe + 20);
  const std::uint32_t importRva = u32(optional + 112 + 8);  // data directory 1 (PE32+)
  auto offset = [&](std::uint32_t rva) -> std::size_t {
    for (unsigned i = 0; i < u16(pe + 6); ++i) {
      const std::size_t s = sections + 40 * i;
      const std::uint32_t va = u32(s + 12), size = u32(s + 8), raw = u32(s + 20);
      if (rva >= va && rva < va + size) return raw + (rva - va);
    }
    return b.size();
  };
  std::vector<std::string> names;
  for (std::size_t d = offset(importRva); d + 20 <= b.size() && u32(d + 12) != 0; d += 20) {
    const std::size_t at = offset(u32(d + 12));
    names.emplace_back(b.c_str() + std::min(at, b.size()));
  }
  return names;
}

TEST_F(LibrarySearch, TheLauncherImportsOnlyKnownLibraries) {
  // KnownDLLs are always mapped from System32; any other library is delay-imported.
  const std::set<std::string> known = {"advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
                                       "ole32.dll",    "shell32.dll", "user32.dll", "ws2_32.dll",
                                       "comdlg32.dll", "oleaut32.dll", "shlwapi.dll", "combase.dll"};
  const auto imports = staticImports(platform::toPath(test::hostPath(SK_LAUNCHER_EXE)));
  ASSERT_FALSE(imports.empty());
  for (std::string name : imports) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(known.count(name)) << name << " is imported directly but is no KnownDLL";
  }
}

TEST_F(LibrarySearch, TheLauncherInstallsWithoutLoadingPlantedLibraries) {
  const auto release = test::simpleRelease("game v1");
  ASSERT_TRUE(test::writeStore(base_ / "store", release).has_value());
  test::Server server(base_ / "store");
  const fs::path launcher = copyHere(SK_LAUNCHER_EXE);
  const fs::path root = base_ / "Local" / "Skerriwind";

  auto r = test::runProgram(platform::fromPath(launcher),
                            {"-install-dir", platform::fromPath(root), "-action", "install",
                             "-allow-loopback-test", "-server", server.url(), "-public-key",
                             test::testKeys().publicHex()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(loadedMarkers(), "");
  EXPECT_TRUE(fs::exists(root / "current.json"));
}

TEST_F(LibrarySearch, TheWindowOpensChecksAndClosesWithoutLoadingPlantedLibraries) {
  // The window binds dwmapi for its title bar and runs an update check over HTTP.
  const auto release = test::simpleRelease("game v1");
  ASSERT_TRUE(test::writeStore(base_ / "store", release).has_value());
  test::Server server(base_ / "store");
  const fs::path launcher = copyHere(SK_LAUNCHER_EXE);
  test::wineUnmanaged(true);
  {
    test::launcherProcess app(platform::fromPath(launcher),
                              {"-install-dir", platform::fromPath(base_ / "root"),
                               "-allow-loopback-test", "-server", server.url(), "-public-key",
                               test::testKeys().publicHex()});
    HWND window = app.window();
    ASSERT_NE(window, nullptr) << "no window; planted: " << loadedMarkers();
    EXPECT_TRUE(test::waitUntil([&] { return server.requestCount("/stable/latest.json") > 0; }));
    EXPECT_TRUE(test::waitUntil([&] { return test::textOf(window, launcher::idEyebrow) == "Not installed"; }))
        << test::textOf(window, launcher::idEyebrow);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0u);
  }
  test::wineUnmanaged(false);
  EXPECT_EQ(loadedMarkers(), "");
}

}  // namespace
}  // namespace sk
