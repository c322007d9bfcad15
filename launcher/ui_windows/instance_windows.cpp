// One window per installation: the name a window claims for its installation root, and the
// claim itself (a named mutex, and a property on the window that a second start looks for).
#include "launcher/ui_windows/instance.h"

#include <chrono>
#include <filesystem>

#include "common/text.h"
#include "launcher/ui_windows/rules.h"
#include "launcher/ui_windows/ui.h"
#include "release/updater/platform/platform.h"

namespace sk::launcher {
namespace {

// Closes a handle when the scope ends.
struct closing {
  HANDLE h;
  ~closing() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

std::string narrowed(std::wstring_view w) {
  return utf16To8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// Calls fill(buffer, size) the way the path functions of the system want it: a size too small
// gives the size needed. Empty on failure.
template <class Fill>
std::wstring pathCall(Fill fill) {
  std::wstring out(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD got = fill(out.data(), static_cast<DWORD>(out.size()));
    if (got == 0) return {};
    if (got < out.size()) {
      out.resize(got);
      return out;
    }
    out.resize(got);
  }
  return {};
}

// The long form of an absolute path (short 8.3 names expanded); the path itself when the
// system cannot tell (a folder that does not exist).
std::wstring longForm(const std::wstring& full) {
  std::wstring expanded =
      pathCall([&](wchar_t* b, DWORD n) { return GetLongPathNameW(full.c_str(), b, n); });
  return expanded.empty() ? full : expanded;
}

}  // namespace

std::string rootInstanceName(const std::string& root) {
  const auto w = wide(root);
  if (!w || w->empty()) return instanceName(root);
  const std::wstring full =
      pathCall([&](wchar_t* b, DWORD n) { return GetFullPathNameW(w->c_str(), n, b, nullptr); });
  if (full.empty()) return instanceName(root);
  // The root's own identity: the folder is made when missing (as an install makes it), then
  // opened for its volume serial number and file index.
  (void)platform::createDirectories(std::filesystem::path(full));
  const HANDLE h = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  closing close{h};
  BY_HANDLE_FILE_INFORMATION info{};
  if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) &&
      (info.nFileIndexHigh != 0 || info.nFileIndexLow != 0)) {
    return instanceName(info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  }
  return instanceName(narrowed(longForm(full)));
}

HWND windowClaiming(const std::wstring& claim, const wchar_t* className) {
  for (HWND h = FindWindowExW(nullptr, nullptr, className, nullptr); h;
       h = FindWindowExW(nullptr, h, className, nullptr)) {
    if (GetPropW(h, claim.c_str())) return h;
  }
  return nullptr;
}

Result<claimResult> claimRoot(const std::wstring& claim, const wchar_t* className,
                              HANDLE& mutex) {
  mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + claim).c_str());
  // Without the mutex there is no telling; the window opens as it always did.
  if (!mutex) return claimResult::owner;
  // The owner may be starting (no window yet) or ending (window gone, mutex still held).
  constexpr auto kPatience = std::chrono::seconds(10);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    const DWORD got = WaitForSingleObject(mutex, 0);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return claimResult::owner;
    if (HWND other = windowClaiming(claim, className)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(other, &pid);
      AllowSetForegroundWindow(pid);
      if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
      SetForegroundWindow(other);
      PostMessageW(other, RegisterWindowMessageW(kBroughtForwardMessage), 0, 0);
      return claimResult::forwarded;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(Error::text("another launcher window for this installation is not answering"));
    }
    Sleep(50);
  }
}

}  // namespace sk::launcher
