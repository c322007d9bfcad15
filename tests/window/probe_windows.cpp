/*
 * Starts a launcher process, finds its top-level window by process id and class, and drives and
 * reads that window from outside. launcherProcess owns the process handle and keeps the window
 * handle that the free functions then take. Text is read with a message that waits for an answer,
 * whereas click, doubleClick and press post messages and return before the launcher has handled
 * them, so a caller has to poll for the effect, for instance with waitUntil. mouseClick, chord and
 * capture go through the real desktop, so they depend on which window is in front.
 */
#include "tests/window/probe_windows.h"

#include <cstdio>
#include <thread>

#include "common/text.h"
#include "release/updater/platform/platform.h"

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

// Both the process id and the class must match, so a launcher started by someone else is passed
// over. FALSE stops the enumeration at the first match. EnumWindows then reports failure too,
// which is why the caller looks at `found` instead of its result.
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
  // The size counts the terminating null, so at most 2047 characters come back. If the other
  // process hangs or takes over 2 s, `copied` stays 0 and the text is empty.
  SendMessageTimeoutW(h, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                      2000, &copied);
  std::u16string s(reinterpret_cast<const char16_t*>(buffer), copied);
  return utf16To8(s);
}

}  // namespace

launcherProcess::launcherProcess(const std::string& exe, const std::vector<std::string>& args) {
  // CreateProcessW may write into its command line, so it gets a modifiable string of its own
  // rather than a temporary's c_str().
  std::wstring commandLine = wideOf(platform::windowsCommandLine(exe, args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(wideOf(exe).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &si, &pi)) {
    // The open handle also keeps Windows from giving this process id to another process, which
    // matters because findTop matches windows by id.
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    thread_ = pi.dwThreadId;
    CloseHandle(pi.hThread);
  }
}

launcherProcess::~launcherProcess() {
  if (!process_) return;
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    // Asks politely first, then terminates after 5 s with exit code 99. TerminateProcess returns
    // before the process is gone, hence the last wait. window_ is set by window() alone, so a
    // process whose window was not looked up gets no WM_CLOSE and ends by termination unless it
    // exits by itself.
    if (window_ && IsWindow(window_)) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_, 5000) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
}

HWND launcherProcess::window(std::chrono::milliseconds limit) {
  // A handle once found is kept even after the window closes. windowGone() relies on that to ask
  // about the same window.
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

// Also true when window() has not found a window yet, so call that first.
bool launcherProcess::windowGone() const { return !window_ || !IsWindow(window_); }

std::optional<DWORD> launcherProcess::wait(std::chrono::milliseconds limit) {
  if (!process_) return std::nullopt;
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  // The exit code is read only once the process has ended; a running one would report STILL_ACTIVE
  // (259) as if it were a code.
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

std::vector<controlInfo> controlsOf(HWND window) {
  std::vector<HWND> children;
  // The enumeration goes down through nested children and includes hidden ones; control() below
  // looks among direct children only.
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
  // A missing control and an empty text both give an empty string; control() tells them apart.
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
  // Reads the focus of the window's own thread, since GetFocus would answer for the calling
  // thread. A failed query counts as no focus.
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || !info.hwndFocus) {
    return 0;
  }
  return info.hwndFocus == window ? -1 : GetDlgCtrlID(info.hwndFocus);
}

void mouseClick(HWND window, int id, std::chrono::milliseconds rest) {
  SetForegroundWindow(window);
  // SendInput goes to the desktop and not to a given window, so the launcher should be in front
  // before any input is made.
  waitUntil([&] { return GetForegroundWindow() == window; }, std::chrono::seconds(5));
  const auto moveTo = [](POINT at) {
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    INPUT move{};
    move.type = INPUT_MOUSE;
    // Absolute moves run from 0 to 65535 across the primary screen. At a width of 1920, x = 960
    // becomes 960 * 65535 / 1919 = 32784, and the last pixel, 1919, becomes 65535.
    move.mi.dx = at.x * 65535 / (sw - 1);
    move.mi.dy = at.y * 65535 / (sh - 1);
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &move, sizeof(INPUT));
  };
  POINT before{};
  GetCursorPos(&before);
  RECT r{};
  GetWindowRect(GetDlgItem(window, id), &r);
  moveTo({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  std::this_thread::sleep_for(rest);
  INPUT buttons[2]{};
  buttons[0].type = buttons[1].type = INPUT_MOUSE;
  buttons[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  buttons[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, buttons, sizeof(INPUT));
  moveTo(before);
}

void chord(HWND window, UINT modifier, UINT virtualKey) {
  SetForegroundWindow(window);
  waitUntil([&] { return GetForegroundWindow() == window; }, std::chrono::seconds(5));
  INPUT keys[4] = {};
  // The modifier goes down first and up last, so the key is pressed and released while it is held.
  // Sending all four in one call keeps other input from falling between them.
  const UINT order[4][2] = {{modifier, 0}, {virtualKey, 0}, {virtualKey, KEYEVENTF_KEYUP},
                            {modifier, KEYEVENTF_KEYUP}};
  for (int i = 0; i < 4; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = static_cast<WORD>(order[i][0]);
    keys[i].ki.wScan = static_cast<WORD>(MapVirtualKeyW(order[i][0], MAPVK_VK_TO_VSC));
    keys[i].ki.dwFlags = order[i][1];
  }
  SendInput(4, keys, sizeof(INPUT));
}

std::optional<std::string> clipboardText() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::string> out;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const char16_t*>(GlobalLock(data))) {
      // The memory belongs to the clipboard, so the text is converted before the unlock and
      // nothing is freed here.
      out = utf16To8(std::u16string_view(p));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

void emptyClipboard() {
  if (!OpenClipboard(nullptr)) return;
  EmptyClipboard();
  CloseClipboard();
}

int launcherWindows() {
  int n = 0;
  // Passing the previous handle continues the search after it. Windows of every process count,
  // hidden ones included.
  for (HWND h = FindWindowExW(nullptr, nullptr, L"SkerriwindLauncher", nullptr); h;
       h = FindWindowExW(nullptr, h, L"SkerriwindLauncher", nullptr)) {
    ++n;
  }
  return n;
}

void press(HWND window, UINT virtualKey) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  HWND target = window;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) && info.hwndFocus) {
    target = info.hwndFocus;
  }
  const UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
  // The low word is the repeat count and the scan code starts at bit 16; a release also sets bits
  // 30 (was down) and 31 (going up). For Enter, scan code 0x1C, that gives 0x001C0001 and
  // 0xC01C0001.
  PostMessageW(target, WM_KEYDOWN, virtualKey, 1 | (scan << 16));
  PostMessageW(target, WM_KEYUP, virtualKey, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

picture capture(HWND window) {
  picture p;
  RECT r{};
  GetClientRect(window, &r);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  p.w = r.right;
  p.h = r.bottom;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  // The negative height asks for rows from top to bottom, the order picture::at expects.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), p.w, -p.h, 1, 32, BI_RGB};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, p.w, p.h, screen, origin.x, origin.y, SRCCOPY);
  // GDI may batch drawing calls, so the copy has to be flushed before the bits are read directly.
  GdiFlush();
  const auto* b = static_cast<const std::uint32_t*>(bits);
  p.px.assign(b, b + static_cast<std::size_t>(p.w) * p.h);
  // The top byte of a 32-bit BI_RGB pixel has no defined content; clearing it lets pixels be
  // compared as 0xRRGGBB.
  for (auto& v : p.px) v &= 0xffffff;
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return p;
}

bool picture::save(const std::string& path) const {
  FILE* f = _wfopen(wideOf(path).c_str(), L"wb");
  if (!f) return false;
  // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
  const int row = (w * 3 + 3) & ~3;
  const std::uint32_t size = 54 + static_cast<std::uint32_t>(row) * h;
  unsigned char header[54] = {'B', 'M'};
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  // A negative height marks the rows as running top to bottom, so they can be written in the order
  // they are held.
  put32(22, static_cast<std::uint32_t>(-h));
  header[26] = 1;
  header[28] = 24;
  fwrite(header, 1, 54, f);
  std::vector<unsigned char> line(row);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = at(x, y);
      line[x * 3] = v & 0xff;
      line[x * 3 + 1] = (v >> 8) & 0xff;
      line[x * 3 + 2] = (v >> 16) & 0xff;
    }
    fwrite(line.data(), 1, row, f);
  }
  return fclose(f) == 0;
}

RECT clientRect(HWND window, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(window, id), &r);
  // A RECT is treated as its two corner points, both mapped from the screen to the window.
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void wineUnmanaged(bool on) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\X11 Driver", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (on) {
    // The length is in bytes: "N" and its null are two UTF-16 units, 4 bytes.
    RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 4);
  } else {
    RegDeleteValueW(key, L"Managed");
  }
  RegCloseKey(key);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // limit.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace sk::test
