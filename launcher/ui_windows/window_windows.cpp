// The window mode of the program: runUI, the top-level window's procedure, the buttons'
// subclass procedure, and shutdown.
#include <mutex>
#include <thread>

#include "common/text.h"
#include "launcher/main/dispatch.h"
#include "launcher/main/release_config.h"
#include "launcher/ui_windows/rules.h"
#include "launcher/ui_windows/window_internal.h"
#include "release/updater/config.h"
#include "release/updater/platform_internal.h"

// After windows.h (through ui.h).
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
  auto state = updater::Status(c);
  return state ? *state : updater::State{};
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
  u.hwnd = CreateWindowExW(0, kClassName, kTitle, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, 400,
                           300, nullptr, nullptr, u.instance, nullptr);
  if (!u.hwnd) return fail(lastError());
  u.styleCaption();
  u.createWidgets();
  u.applyDPI(windowDpi(u.hwnd));
  u.center();
  u.refresh();
  ShowWindow(u.hwnd, SW_SHOWDEFAULT);
  u.focusFirst();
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
      PostQuitMessage(0);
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
      const std::string action = commandAction(HIWORD(wParam), LOWORD(wParam), v,
                                               factsOf(widgets), widgetIdOf(*this, GetFocus()));
      if (!action.empty()) activate(action);
      return 0;
    }
    case WM_TIMER:
      if (wParam == timerAnimation) {
        const auto elapsed = std::chrono::steady_clock::now() - animStart;
        phase = animationPhase(
            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
        if (const auto it = byID.find(idProgress); it != byID.end()) {
          InvalidateRect(it->second->hwnd, nullptr, FALSE);
        }
      } else if (wParam == timerClose) {
        KillTimer(h, timerClose);
        PostMessageW(h, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_DPICHANGED: {
      applyDPI(LOWORD(wParam));
      const auto [w, hgt] = outerSize();
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(h, nullptr, suggested->left, suggested->top, w, hgt,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      refresh();
      return 0;
    }
    case msgUpdate:
      while (auto closure = updates.tryPop()) (*closure)(*this);
      refresh();
      return 0;
    default:
      if (taskbarMsg != 0 && message == taskbarMsg) {
        createTaskbar();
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
  DestroyIcon(icons[0]);
  DestroyIcon(icons[1]);
  if (taskbar) {
    taskbar->Release();
    taskbar = nullptr;
  }
}

}  // namespace sk::launcher
