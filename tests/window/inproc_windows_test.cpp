// The launcher window opened inside the test process, where its record can be read and its
// state set directly: binding without needless system calls, the animation repainting only the
// progress control, a DPI change, high contrast (which Wine cannot switch on system-wide) and
// the taskbar button.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "launcher/ui_windows/rules.h"
#include "launcher/ui_windows/window_internal.h"
#include "tests/support/scratch.h"
#include "tests/window/probe_windows.h"

// After windows.h.
#include <commctrl.h>
#include <objbase.h>

namespace sk::launcher {
namespace {

using namespace std::chrono_literals;

// Messages sent to the window's controls on this thread, by message and control id.
std::map<UINT, std::map<int, int>> seen;
HHOOK hook = nullptr;

LRESULT CALLBACK countSent(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
    switch (m->message) {
      case WM_WINDOWPOSCHANGING:
      case WM_SETTEXT:
      case WM_SHOWWINDOW:
      case WM_ENABLE:
        ++seen[m->message][GetDlgCtrlID(m->hwnd)];
        break;
      case WM_DRAWITEM:
        ++seen[WM_DRAWITEM][static_cast<int>(reinterpret_cast<const DRAWITEMSTRUCT*>(m->lParam)->CtlID)];
        break;
      default:
        break;
    }
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

void pump(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  MSG msg;
  while (std::chrono::steady_clock::now() < end) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

int sum(const std::map<int, int>& byId) {
  int n = 0;
  for (const auto& [id, count] : byId) n += count;
  return n;
}

class InProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::wineUnmanaged(true);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    registerFonts();
    hook = SetWindowsHookExW(WH_CALLWNDPROC, countSent, nullptr, GetCurrentThreadId());
  }
  static void TearDownTestSuite() {
    UnhookWindowsHookEx(hook);
    CoUninitialize();
    test::wineUnmanaged(false);
  }
  void SetUp() override {
    dir_ = test::scratchDir("sk inproc");
    u_ = std::make_unique<ui>();
    u_->o.root = (dir_ / "root").string();
    u_->o.channel = "stable";
    ASSERT_TRUE(openWindow(*u_));
    // A configured window with a release to install, as after the automatic check.
    u_->m.configured = true;
    u_->m.configErr.clear();
    u_->m.check = {"available", "1.0.0", std::nullopt, false};
    u_->refresh();
    pump(200ms);
  }
  void TearDown() override {
    DestroyWindow(u_->hwnd);
    pump(50ms);
    u_->release();
    if (u_->measureDC) DeleteDC(u_->measureDC);
    u_.reset();
    test::removeScratch(dir_);
  }

  std::filesystem::path dir_;
  std::unique_ptr<ui> u_;
};

TEST_F(InProcess, RefreshOfAnUnchangedViewMakesNoSystemCall) {
  ui& u = *u_;
  seen.clear();
  bindingCalls() = {};
  constexpr int kRefreshes = 1000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRefreshes; ++i) u.refresh();
  const auto each = (std::chrono::steady_clock::now() - t0) / kRefreshes;
  std::printf("refresh of an unchanged view: %.1f us each; SetWindowTextW %ld, EnableWindow %ld, "
              "ShowWindow %ld, SetWindowPos %d\n",
              std::chrono::duration<double, std::micro>(each).count(), bindingCalls().setText,
              bindingCalls().enable, bindingCalls().show, sum(seen[WM_WINDOWPOSCHANGING]));
  EXPECT_EQ(bindingCalls().setText, 0);
  EXPECT_EQ(bindingCalls().enable, 0);
  EXPECT_EQ(bindingCalls().show, 0);
  EXPECT_EQ(sum(seen[WM_WINDOWPOSCHANGING]), 0) << "SetWindowPos";
  EXPECT_EQ(sum(seen[WM_SETTEXT]), 0);
  pump(100ms);

  // A change reaches the system, once.
  u.m.installed.Version = "1.0.0";
  u.m.installed.Channel = "stable";
  u.refresh();
  EXPECT_GT(bindingCalls().setText, 0);
  EXPECT_GT(bindingCalls().show, 0);
  const auto after = bindingCalls();
  u.refresh();
  EXPECT_EQ(bindingCalls().setText, after.setText);
  EXPECT_EQ(bindingCalls().show, after.show);
}

TEST_F(InProcess, TheIndeterminateBarRepaintsOnlyTheProgressControl) {
  ui& u = *u_;
  u.m.op = "install";  // busy and verifying: an indeterminate bar
  u.refresh();
  ASSERT_TRUE(u.v.progress.visible);
  ASSERT_LT(u.v.progress.fraction, 0);
  EXPECT_EQ(u.animating, !u.still);
  pump(300ms);  // the repaint of the whole view after the change

  seen.clear();
  const double phaseBefore = u.phase;
  pump(1000ms);
  const auto& drawn = seen[WM_DRAWITEM];
  std::printf("one second of animation: %d paints of the progress control, %d of others\n",
              drawn.count(idProgress) ? drawn.at(idProgress) : 0,
              sum(drawn) - (drawn.count(idProgress) ? drawn.at(idProgress) : 0));
  if (!u.still) {
    EXPECT_GE(drawn.count(idProgress) ? drawn.at(idProgress) : 0, 20) << "about 30 a second";
    EXPECT_NE(u.phase, phaseBefore);
  }
  EXPECT_EQ(sum(drawn) - (drawn.count(idProgress) ? drawn.at(idProgress) : 0), 0);

  // The bar goes: the timer stops, nothing repaints any more.
  u.m.op.clear();
  u.refresh();
  EXPECT_FALSE(u.animating);
  pump(200ms);
  seen.clear();
  pump(300ms);
  EXPECT_EQ(sum(seen[WM_DRAWITEM]), 0);
}

TEST_F(InProcess, ADpiChangeResizesTheWindowAtTheSuggestedCorner) {
  ui& u = *u_;
  RECT suggested{100, 50, 100 + 900, 50 + 600};
  SendMessageW(u.hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT outer{}, client{};
  GetWindowRect(u.hwnd, &outer);
  GetClientRect(u.hwnd, &client);
  EXPECT_EQ(outer.left, 100);
  EXPECT_EQ(outer.top, 50);
  // The size is outerSize's for the new DPI (the suggested rectangle's size is not used).
  const auto [w, h] = u.outerSize();
  EXPECT_EQ(outer.right - outer.left, w);
  EXPECT_EQ(outer.bottom - outer.top, h);
  EXPECT_EQ(client.right, 1152);
  EXPECT_EQ(u.byID.at(idEyebrow)->x, 84);  // 56 units at 1.5
  EXPECT_EQ(u.byID.at(idEyebrow)->y, 171);
}

TEST_F(InProcess, HighContrastUsesTheSystemColours) {
  ui& u = *u_;
  // Wine cannot turn high contrast on; the window is told so as WM_SETTINGCHANGE would.
  u.contrast = true;
  u.pal = highContrastPalette();
  u.renderBackground();
  InvalidateRect(u.hwnd, nullptr, FALSE);
  u.refresh();
  RedrawWindow(u.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  pump(200ms);
  const auto p = test::capture(u.hwnd);
  if (const char* dir = std::getenv("SK_WINDOW_SHOTS"); dir && *dir) {
    p.save(std::string(dir) + "\\high-contrast-96.bmp");
  }
  const auto sys = [](int index) {
    const COLORREF c = GetSysColor(index);
    return static_cast<std::uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
  };
  EXPECT_EQ(p.at(10, 10), sys(COLOR_WINDOW)) << "the ground";
  const widget& eb = *u.byID.at(idEyebrow);
  EXPECT_EQ(p.at(eb.x + 3, eb.y + eb.h / 2), sys(COLOR_HIGHLIGHT)) << "the eyebrow's square";
  const widget& pr = *u.byID.at(idPrimary);
  EXPECT_EQ(p.at(pr.x + 12 + 14, pr.y + 12 + 6), sys(COLOR_HIGHLIGHT)) << "the primary's plate";
  // No brand mark in high contrast: the wordmark's letters start at its left edge.
  const widget& wm = *u.byID.at(idWordmark);
  int firstInk = -1;
  for (int x = wm.x; x < wm.x + wm.w && firstInk < 0; ++x) {
    for (int y = wm.y; y < wm.y + wm.h; ++y) {
      if (p.at(x, y) == sys(COLOR_WINDOWTEXT)) {
        firstInk = x;
        break;
      }
    }
  }
  EXPECT_GE(firstInk, wm.x);
  EXPECT_LT(firstInk, wm.x + 6) << "letters at the wordmark's left edge";
}

TEST_F(InProcess, TheHoveredButtonLosesItsHoverWhenDisabledHiddenOrLeft) {
  ui& u = *u_;
  HWND primary = u.byID.at(idPrimary)->hwnd;
  HWND stable = u.byID.at(idStable)->hwnd;
  ASSERT_TRUE(u.byID.at(idPrimary)->enabled);
  EXPECT_EQ(SendMessageW(primary, WM_SETCURSOR, reinterpret_cast<WPARAM>(primary),
                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
            1);
  SendMessageW(primary, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(u.hot, primary);
  SendMessageW(stable, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(u.hot, stable) << "the pointer moved on";
  SendMessageW(stable, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(u.hot, nullptr);

  SendMessageW(primary, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  u.m.configured = false;  // the primary is disabled
  u.refresh();
  EXPECT_EQ(u.hot, nullptr);
  u.m.configured = true;
  u.refresh();
  SendMessageW(primary, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  u.m.op = "launch";  // the secondary and the primary change; Play is disabled
  u.m.launched = false;
  u.refresh();
  EXPECT_EQ(u.hot, nullptr);
}

// The text of the tooltip tool of a button (by its window) or of a static control (by its id).
std::optional<std::wstring> tipOf(const ui& u, const widget& w) {
  TTTOOLINFOW info{};
  info.cbSize = TTTOOLINFOW_V2_SIZE;
  info.hwnd = u.hwnd;
  info.uId = isButton(w.kind) ? reinterpret_cast<UINT_PTR>(w.hwnd) : static_cast<UINT_PTR>(w.id);
  if (!SendMessageW(u.tooltip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&info))) {
    return std::nullopt;
  }
  wchar_t buffer[1024] = {};
  info.lpszText = buffer;
  SendMessageW(u.tooltip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&info));
  return std::wstring(buffer);
}

std::wstring wideOf(const std::string& s) { return *wide(s); }

TEST_F(InProcess, ShortenedTextsShowTheirFullTextInAStandardTooltip) {
  ui& u = *u_;
  ASSERT_NE(u.tooltip, nullptr);
  wchar_t cls[64] = {};
  GetClassNameW(u.tooltip, cls, 64);
  EXPECT_EQ(std::wstring(cls), L"tooltips_class32");
  EXPECT_EQ(SendMessageW(u.tooltip, TTM_GETTOOLCOUNT, 0, 0), 0) << "everything fits";

  std::string v1 = "1.0.1-RELEASE-CANDIDATE.20261216.NORTHERN", v2 = v1, v3 = v1;
  while (v1.size() < 96) v1 += "-ONE", v2 += "-TWO", v3 += "-THREE";
  v1.resize(96), v2.resize(96), v3.resize(96);
  u.m.installed = {};
  u.m.installed.Version = v2;
  u.m.installed.Channel = "stable";
  u.m.installed.Previous = v1;
  u.m.installed.PreviousDirectory = "release-1";
  u.m.installed.Directory = "release-2";
  u.m.check = {"available", v3, std::nullopt, false};
  u.refresh();
  const widget& secondary = *u.byID.at(idSecondary);
  const widget& rollback = *u.byID.at(idRollback);
  const widget& headline = *u.byID.at(idHeadline);
  EXPECT_TRUE(u.shortened.secondary && u.shortened.links[2] && u.shortened.headline);
  EXPECT_EQ(tipOf(u, secondary), wideOf("Play " + v2));
  EXPECT_EQ(tipOf(u, rollback), wideOf("Switch back to " + v1));
  EXPECT_EQ(tipOf(u, headline), wideOf("Skerriwind " + v3));
  EXPECT_EQ(tipOf(u, *u.byID.at(idCheck)), std::nullopt) << "it fits";
  // The controls keep the full labels as their names, and end inside the client area.
  EXPECT_EQ(secondary.name, "Play " + v2);
  EXPECT_EQ(rollback.name, "Switch back to " + v1);
  EXPECT_LE(secondary.x + secondary.w, 768);
  EXPECT_LE(rollback.x + rollback.w, 768);
  // A static control's tooltip covers the control where it is.
  TTTOOLINFOW info{};
  info.cbSize = TTTOOLINFOW_V2_SIZE;
  info.hwnd = u.hwnd;
  info.uId = idHeadline;
  ASSERT_TRUE(SendMessageW(u.tooltip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&info)));
  EXPECT_EQ(info.rect.left, headline.x);
  EXPECT_EQ(info.rect.right, headline.x + headline.w);

  // A raw error longer than its two lines.
  std::string raw = "GET http://127.0.0.1:9/stable/latest.json: ";
  while (raw.size() < 400) raw += "connection refused by the peer; ";
  u.m.check = {};
  u.m.last = {"update", Error::text(raw)};
  u.refresh();
  EXPECT_EQ(u.v.code, raw);
  EXPECT_EQ(tipOf(u, *u.byID.at(idCode)), wideOf(raw));

  // Short texts again: the tooltips go.
  u.m.installed.Version = "1.0.0";
  u.m.installed.Previous = "0.9.0";
  u.m.last = {};
  u.m.check = {"current", "1.0.0", std::nullopt, false};
  u.refresh();
  EXPECT_EQ(SendMessageW(u.tooltip, TTM_GETTOOLCOUNT, 0, 0), 0);
  EXPECT_EQ(tipOf(u, rollback), std::nullopt);
}

TEST_F(InProcess, TheTaskbarButtonGetsTheStateAgainWhenItIsCreatedAgain) {
  ui& u = *u_;
  u.m.op = "update";
  u.m.downloading = true;
  u.m.progress = {"download", "x", 500, 1000};
  u.refresh();
  SendMessageW(u.hwnd, u.taskbarMsg, 0, 0);
  if (!u.taskbar) GTEST_SKIP() << "this Wine has no taskbar list object";
  EXPECT_EQ(u.taskState, (taskbarSent{tbpfNormal, 500}));
  u.taskState = {tbpfError, 1};  // as if something else had been sent
  SendMessageW(u.hwnd, u.taskbarMsg, 0, 0);
  EXPECT_EQ(u.taskState, (taskbarSent{tbpfNormal, 500})) << "sent again";
}

}  // namespace
}  // namespace sk::launcher
