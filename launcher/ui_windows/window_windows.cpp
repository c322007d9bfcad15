// The window mode of the program: runUI, the top-level window's procedure, the buttons'
// subclass procedure, and shutdown.
#include <mutex>
#include <thread>

#include "common/text.h"
#include "launcher/main/dispatch.h"
#include "launcher/main/release_config.h"
#include "launcher/ui_windows/instance.h"
#include "launcher/ui_windows/rules.h"
#include "launcher/ui_windows/window_internal.h"
#include "release/updater/config.h"
#include "release/updater/platform/system_error.h"

// After windows.h (through ui.h).
#include <commctrl.h>
#include <shobjidl.h>

namespace sk::launcher {
namespace {

constexpr wchar_t kClassName[] = L"SkerriwindLauncher";
constexpr wchar_t kTitle[] = L"Skerriwind";
constexpr auto kShutdownWait = std::chrono::seconds(2);

// The ui whose windowProc and buttonProc the registered callbacks reach.
ui* current = nullptr;

std::once_flag classOnce;
std::optional<Error> classErr;

LRESULT CALLBACK forward(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (current) return current->windowProc(h, message, wParam, lParam);
  return DefWindowProcW(h, message, wParam, lParam);
}

Error lastError() { return platform::windowsError(GetLastError()); }

// GetDpiForWindow exists from Windows 10 1607 on; bound when first needed.
UINT windowDpi(HWND h) {
  using fn = UINT(WINAPI*)(HWND);
  static const fn get = reinterpret_cast<fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get ? get(h) : 0;
  return dpi ? dpi : 96;
}

// Runs a cleanup when the scope ends, however it ends.
template <class F>
struct onExit {
  F f;
  ~onExit() { f(); }
};
template <class F>
onExit(F) -> onExit<F>;

}  // namespace

LRESULT CALLBACK buttonCallback(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (current) return current->buttonProc(h, message, wParam, lParam);
  return DefWindowProcW(h, message, wParam, lParam);
}

std::optional<std::wstring> wide(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const auto w = utf8To16(text);
  return std::wstring(w.begin(), w.end());
}

updater::State readInstalled(const std::string& root) {
  updater::Config c;
  c.Root = root;
  return updater::installedOrEmpty(c).value_or(updater::State{});
}

std::optional<int> widgetIdOf(const ui& u, HWND h) {
  if (!h) return std::nullopt;
  const auto it = u.byHwnd.find(h);
  if (it == u.byHwnd.end()) return std::nullopt;
  return it->second->id;
}

Result<void> openWindow(ui& u) {
  if (!u.cancel) u.cancel = [c = u.ctx] { c.cancel(); };
  // Configuration and installed state: a refused configuration shows in the window.
  auto cfg = config(u.o);
  const updater::State installed = readInstalled(u.o.root);
  u.m = {};
  u.m.channel = u.o.channel;
  u.m.configured = cfg.has_value();
  if (!cfg) u.m.configErr = cfg.error().message();
  u.m.root = u.o.root;
  u.m.installed = installed;

  u.instance = GetModuleHandleW(nullptr);
  u.hand = LoadCursorW(nullptr, IDC_HAND);
  u.measureDC = CreateCompatibleDC(nullptr);
  u.readSystem();

  std::call_once(classOnce, [&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = forward;
    wc.hInstance = u.instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc)) classErr = lastError();
  });
  if (classErr) return fail(*classErr);

  // From here on, messages sent during creation already reach windowProc.
  current = &u;
  u.taskbarMsg = RegisterWindowMessageW(L"TaskbarButtonCreated");
  u.broughtForwardMsg = RegisterWindowMessageW(kBroughtForwardMessage);
  u.hwnd = CreateWindowExW(0, kClassName, kTitle, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, 400,
                           300, nullptr, nullptr, u.instance, nullptr);
  if (!u.hwnd) return fail(lastError());
  u.styleCaption();
  u.createWidgets();
  u.applyDPI(windowDpi(u.hwnd));
  u.createTooltip();
  u.center();
  u.refresh();
  ShowWindow(u.hwnd, SW_SHOWDEFAULT);
  u.focusFirst();
  // From now on a second start for the same installation finds this window.
  if (!u.claim.empty()) SetPropW(u.hwnd, u.claim.c_str(), reinterpret_cast<HANDLE>(1));
  return {};
}

Result<void> runUI(const options& o) {
  // std::thread already gives every task its own OS thread; the window stays on this one.
  setDPIAwareness();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  onExit uninitialize{[] { CoUninitialize(); }};
  registerFonts();

  // Workers hold the ui until they end; when they outlive the 2-second wait at shutdown the
  // record is left to them (the process is about to end) rather than freed under them.
  auto* u = new ui;
  onExit freeUi{[u] {
    if (!u->wg.waitFor(std::chrono::milliseconds(0))) return;
    if (current == u) current = nullptr;
    delete u;
  }};
  u->o = o;
  u->cancel = [c = u->ctx] { c.cancel(); };  // the root context ends on every way out
  onExit cancelAll{[u] { u->cancel(); }};
  onExit deleteDC{[u] {
    if (u->measureDC) DeleteDC(u->measureDC);
  }};

  // One window per installation: a second start brings the open one to the front and ends.
  const std::string claimName = rootInstanceName(o.root);
  u->claim.assign(claimName.begin(), claimName.end());
  HANDLE claimMutex = nullptr;
  onExit releaseClaim{[&claimMutex] {
    if (!claimMutex) return;
    ReleaseMutex(claimMutex);
    CloseHandle(claimMutex);
  }};
  auto claimed = claimRoot(u->claim, kClassName, claimMutex);
  if (!claimed) return fail(claimed.error());
  if (*claimed == claimResult::forwarded) return {};

  if (auto opened = openWindow(*u); !opened) return opened;
  if (o.startUpdate) {
    u->start("update", o.channel);
  } else {
    u->startCheck(false);
  }

  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) return fail(lastError());
    if (got == 0) break;
    // Ctrl+C while the window has the focus copies the raw error, as message boxes copy
    // their text.
    if (msg.message == WM_KEYDOWN && msg.wParam == 'C' && GetKeyState(VK_CONTROL) < 0 &&
        GetKeyState(VK_MENU) >= 0 && (msg.hwnd == u->hwnd || IsChild(u->hwnd, msg.hwnd))) {
      u->copyCode();
      continue;
    }
    if (IsDialogMessageW(u->hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  // Shutdown: cancel everything, give the workers up to 2 seconds, free what the window held.
  u->cancel();
  u->wg.waitFor(kShutdownWait);
  u->release();
  return {};
}

LRESULT ui::windowProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      if (!claim.empty()) RemovePropW(h, claim.c_str());
      PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        // Remembered so that the focus comes back to it when the window is active again.
        if (const auto id = widgetIdOf(*this, GetFocus())) savedFocus = id;
      } else if (!HIWORD(wParam)) {
        restoreFocus();
      }
      return 0;
    case WM_SETFOCUS:
      // The window itself took the focus (restored, or a window above it closed): hand it on.
      if (!movingFocus) restoreFocus();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (bg) BitBlt(dc, 0, 0, bg->w, bg->h, bg->dc, 0, 0, SRCCOPY);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_CLOSE:
      cancel();
      DestroyWindow(h);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
      readSystem();
      styleCaption();
      renderBackground();
      InvalidateRect(h, nullptr, FALSE);
      refresh();
      return DefWindowProcW(h, message, wParam, lParam);
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (const auto it = byID.find(static_cast<int>(item->CtlID)); it != byID.end()) {
        paint(*it->second, *item);
      }
      return 1;
    }
    case WM_COMMAND: {
      const auto focused = widgetIdOf(*this, GetFocus());
      // A button that changed what it does a moment ago ignores the press: it was meant for
      // what the button did before.
      const auto source = commandSource(HIWORD(wParam), LOWORD(wParam), focused);
      if (source && !aim.settled(*source, aimGuard::clock::now())) return 0;
      const std::string action =
          commandAction(HIWORD(wParam), LOWORD(wParam), v, factsOf(widgets), focused);
      if (!action.empty()) activate(action);
      return 0;
    }
    case WM_TIMER:
      if (wParam == timerAnimation) {
        nextFrame();
      } else if (wParam == timerClose) {
        KillTimer(h, timerClose);
        PostMessageW(h, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_DPICHANGED:
      dpiChanged(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case msgUpdate:
      // Cleared before draining: a closure queued from here on posts a new wake-up.
      wakePending = false;
      while (auto closure = updates.tryPop()) (*closure)(*this);
      refresh();
      return 0;
    default:
      if (taskbarMsg != 0 && message == taskbarMsg) {
        createTaskbar();
        return 0;
      }
      if (broughtForwardMsg != 0 && message == broughtForwardMsg) {
        broughtForward();
        return 0;
      }
      return DefWindowProcW(h, message, wParam, lParam);
  }
}

LRESULT ui::buttonProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETCURSOR:
      SetCursor(hand);
      return 1;
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEMOVE:
      if (hot != h) {
        HWND previous = hot;
        hot = h;
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, h, 0};
        TrackMouseEvent(&track);
        InvalidateRect(h, nullptr, FALSE);
        if (previous) InvalidateRect(previous, nullptr, FALSE);
      }
      break;
    case WM_SETFOCUS:
      // Moved there by the keyboard or the mouse: the focus no longer goes back elsewhere.
      if (!movingFocus) focusReturn = {};
      break;
    case WM_MOUSELEAVE:
      if (hot == h) {
        hot = nullptr;
        InvalidateRect(h, nullptr, FALSE);
      }
      break;
    default:
      break;
  }
  const auto base = baseProc.find(h);
  if (base == baseProc.end()) return DefWindowProcW(h, message, wParam, lParam);
  return CallWindowProcW(base->second, h, message, wParam, lParam);
}

void ui::release() {
  for (font* f : fonts.members()) DeleteObject(f->handle);
  free(bg);
  free(trackSurface);
  DestroyIcon(icons[0]);
  DestroyIcon(icons[1]);
  if (taskbar) {
    taskbar->Release();
    taskbar = nullptr;
  }
}

}  // namespace sk::launcher
