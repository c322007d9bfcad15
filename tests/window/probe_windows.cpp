#include "tests/window/probe_windows.h"

#include <thread>

#include "common/text.h"
#include "release/updater/platform.h"

namespace sk::test {
namespace {

std::wstring wideOf(std::string_view s) {
  const auto w = utf8To16(s);
  return std::wstring(w.begin(), w.end());
}

struct findData {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK findTop(HWND h, LPARAM l) {
  auto* d = reinterpret_cast<findData*>(l);
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == d->pid && std::wstring(cls) == L"SkerriwindLauncher") {
    d->found = h;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK collect(HWND h, LPARAM l) {
  reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
  return TRUE;
}

// WM_GETTEXT reaches another process's control (GetWindowTextW would not ask it).
std::string windowText(HWND h) {
  wchar_t buffer[2048] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                      2000, &copied);
  std::u16string s(reinterpret_cast<const char16_t*>(buffer), copied);
  return utf16To8(s);
}

}  // namespace

launcherProcess::launcherProcess(const std::string& exe, const std::vector<std::string>& args) {
  std::wstring commandLine = wideOf(platform::windowsCommandLine(exe, args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(wideOf(exe).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &si, &pi)) {
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    thread_ = pi.dwThreadId;
    CloseHandle(pi.hThread);
  }
}

launcherProcess::~launcherProcess() {
  if (!process_) return;
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    if (window_ && IsWindow(window_)) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_, 5000) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
}

HWND launcherProcess::window(std::chrono::milliseconds limit) {
  if (window_) return window_;
  waitUntil(
      [&] {
        findData d{pid_, nullptr};
        EnumWindows(findTop, reinterpret_cast<LPARAM>(&d));
        window_ = d.found;
        return window_ != nullptr;
      },
      limit);
  return window_;
}

bool launcherProcess::windowGone() const { return !window_ || !IsWindow(window_); }

std::optional<DWORD> launcherProcess::wait(std::chrono::milliseconds limit) {
  if (!process_) return std::nullopt;
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

std::vector<controlInfo> controlsOf(HWND window) {
  std::vector<HWND> children;
  EnumChildWindows(window, collect, reinterpret_cast<LPARAM>(&children));
  std::vector<controlInfo> out;
  for (HWND h : children) {
    controlInfo c;
    c.hwnd = h;
    c.id = GetDlgCtrlID(h);
    c.text = windowText(h);
    c.visible = IsWindowVisible(h);
    c.enabled = IsWindowEnabled(h);
    GetWindowRect(h, &c.rect);
    out.push_back(c);
  }
  return out;
}

std::optional<controlInfo> control(HWND window, int id) {
  HWND h = GetDlgItem(window, id);
  if (!h) return std::nullopt;
  controlInfo c;
  c.hwnd = h;
  c.id = id;
  c.text = windowText(h);
  c.visible = IsWindowVisible(h);
  c.enabled = IsWindowEnabled(h);
  GetWindowRect(h, &c.rect);
  return c;
}

std::string textOf(HWND window, int id) {
  HWND h = GetDlgItem(window, id);
  return h ? windowText(h) : std::string();
}

void click(HWND window, int id) { PostMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0); }

void doubleClick(HWND window, int id) {
  HWND h = GetDlgItem(window, id);
  RECT r{};
  GetClientRect(h, &r);
  const LPARAM at = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
  PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(h, WM_LBUTTONUP, 0, at);
  PostMessageW(h, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  PostMessageW(h, WM_LBUTTONUP, 0, at);
}

int focusedId(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || !info.hwndFocus) {
    return 0;
  }
  return info.hwndFocus == window ? -1 : GetDlgCtrlID(info.hwndFocus);
}

void press(HWND window, UINT virtualKey) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  HWND target = window;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) && info.hwndFocus) {
    target = info.hwndFocus;
  }
  const UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
  PostMessageW(target, WM_KEYDOWN, virtualKey, 1 | (scan << 16));
  PostMessageW(target, WM_KEYUP, virtualKey, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace sk::test
