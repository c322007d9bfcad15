// Layout applied to real child windows, and the window's outer size and place on its monitor.
#include "launcher/ui_windows/controls.h"
#include "launcher/ui_windows/layout.h"
#include "tests/ui/presentation_fixture.h"

namespace sk::launcher::testing {
namespace {

// The expected frame size below is computed from this style, so it has to agree with the one
// outerSize uses. It lacks WS_VISIBLE, so the tests show no window.
constexpr DWORD kStyle = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

RECT childRect(HWND parent, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  // Passing two points converts both corners of the rectangle from screen to the parent's client
  // coordinates, the system in which the widget records are kept.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class WindowLayout : public presentation {
 protected:
  void SetUp() override {
    // The base comes first: it sets the palette and makes the fonts and background while there is
    // no window yet.
    presentation::SetUp();
    u.hwnd = CreateWindowExW(0, L"STATIC", L"layout", kStyle, 0, 0, 400, 300, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(u.hwnd, nullptr);
    u.widgets.reserve(controlTable.size());
    for (const auto& spec : controlTable) {
      widget c;
      c.id = spec.id;
      c.kind = spec.kind;
      // For a child window the menu argument carries the control's id.
      c.hwnd = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, u.hwnd,
                               reinterpret_cast<HMENU>(static_cast<std::intptr_t>(spec.id)),
                               GetModuleHandleW(nullptr), nullptr);
      u.widgets.push_back(c);
    }
    // The maps hold pointers into the vector, so they are filled only once all widgets are in it.
    // Adding a widget later could move the others and leave these pointers dangling.
    for (auto& c : u.widgets) {
      u.byID[c.id] = &c;
      u.byHwnd[c.hwnd] = &c;
    }
  }
  void TearDown() override {
    // Destroying the parent destroys its child windows too, so they need no calls of their own.
    DestroyWindow(u.hwnd);
    for (HICON i : u.icons) {
      if (i) DestroyIcon(i);
    }
    presentation::TearDown();
  }
};

TEST_F(WindowLayout, ChildWindowsFollowTheirRecordsAndUnchangedOnesStay) {
  u.v.detail = "Everything is up to date.";
  u.v.primary = {"Play", "Play Skerriwind 1.4.2", "launch", true, true};
  u.v.secondary = {"Update", "Update", "update", true, true};
  u.byID[idPrimary]->cmd = u.v.primary;
  u.byID[idStable]->cmd = {"Stable", "Stable", "channel:stable", true, true};
  u.byID[idBeta]->cmd = {"Beta", "Beta", "channel:beta", true, true};
  u.byID[idRepair]->cmd = {"Repair", "Repair", "repair", true, true};
  // Repair is the only one of the links marked as shown, so it has to move up to the start of the
  // row.
  u.byID[idRepair]->shown = true;
  u.layout();
  for (const widget& c : u.widgets) {
    if (c.id == idCheck || c.id == idRollback) {
      EXPECT_EQ(c.w, 0) << "hidden links are not placed: " << c.id;
      continue;
    }
    const RECT r = childRect(u.hwnd, c.hwnd);
    EXPECT_EQ((std::array{r.left, r.top, r.right - r.left, r.bottom - r.top}),
              (std::array<LONG, 4>{c.x, c.y, c.w, c.h}))
        << c.id;
  }
  EXPECT_EQ(u.byID[idRepair]->x, 49) << "the first shown link starts the row";
  EXPECT_EQ(u.byID[idPrimary]->x, 44);

  // A second layout with nothing changed moves nothing: a child moved behind layout's back
  // stays where it was put.
  const HWND primary = u.byID[idPrimary]->hwnd;
  // Only the window moves here; the widget's record keeps the old place. Layout compares with its
  // record, not with the real window, so it sees nothing to do.
  SetWindowPos(primary, nullptr, 1, 2, 3, 4, SWP_NOZORDER | SWP_NOACTIVATE);
  u.layout();
  EXPECT_EQ(childRect(u.hwnd, primary).left, 1);
  // A label that widens the button places it again.
  u.v.primary.label = "Install the whole game now";
  u.v.primary.action = "install";
  u.layout();
  EXPECT_EQ(childRect(u.hwnd, primary).left, 44);
}

TEST_F(WindowLayout, OuterSizeGivesTheClientAreaAndCenterPlacesIt) {
  for (const UINT dpi : {96u, 144u}) {
    at(dpi);
    const auto [w, h] = u.outerSize();
    const auto [cw, ch] = clientSize(u.k);
    // The caption and borders must add to both sides of the client area.
    EXPECT_GT(w, cw);
    EXPECT_GT(h, ch);
    RECT want{0, 0, cw, ch};
    // Asks Windows for the frame at the DPI in question, without a menu or extended styles, just
    // as the window was made.
    AdjustWindowRectExForDpi(&want, kStyle, FALSE, 0, dpi);
    EXPECT_EQ(w, want.right - want.left);
    EXPECT_EQ(h, want.bottom - want.top);
  }
  // The loop leaves the scale at 144, while the client size checked at the end belongs to 96.
  at(96);
  u.center();
  const auto [w, h] = u.outerSize();
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // The work area leaves out the taskbar, so the window is centred in the space that is really
  // free.
  GetMonitorInfoW(MonitorFromWindow(u.hwnd, MONITOR_DEFAULTTONEAREST), &info);
  const auto [x, y] = centerOn(info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom, w, h);
  RECT r{};
  GetWindowRect(u.hwnd, &r);
  EXPECT_EQ((std::array{r.left, r.top, r.right - r.left, r.bottom - r.top}), (std::array<LONG, 4>{x, y, w, h}));
  RECT client{};
  GetClientRect(u.hwnd, &client);
  // The window was created at 400 x 300, so this also shows that center sets the size as well as
  // the place.
  EXPECT_EQ(client.right, 768);
  EXPECT_EQ(client.bottom, 480);
}

TEST_F(WindowLayout, ApplyingTheSameDpiTwiceRebuildsTheSame) {
  at(144);
  // The pixels are copied because the second call replaces the background they belong to.
  const std::vector<std::uint8_t> first(u.bg->bits.begin(), u.bg->bits.end());
  const font label = u.fonts.label;
  // Copies the handles, so the old icons can still be asked for after new ones have taken their
  // place.
  const auto icons = u.icons;
  at(144);
  ASSERT_TRUE(u.bg.has_value());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), u.bg->bits.begin(), u.bg->bits.end()));
  EXPECT_EQ(u.fonts.label.line, label.line);
  EXPECT_EQ(u.fonts.label.tracking, label.tracking);
  EXPECT_NE(u.icons[0], nullptr);
  ICONINFO info{};
  // The call fails on a destroyed icon, so the old handles were released and not merely replaced.
  EXPECT_FALSE(GetIconInfo(icons[0], &info)) << "the icons were made again";
}

TEST_F(WindowLayout, CaptionStylingBindsDwmapiFromTheSystemFolder) {
  // The test proves something only if styleCaption is what loads the library, so it must not be in
  // the process yet.
  ASSERT_EQ(GetModuleHandleW(L"dwmapi.dll"), nullptr) << "nothing else loads it";
  u.styleCaption();
  // The second call covers the high-contrast setting and also runs with the library already
  // loaded.
  u.contrast = true;
  u.styleCaption();
  const HMODULE dwm = GetModuleHandleW(L"dwmapi.dll");
  ASSERT_NE(dwm, nullptr);
  wchar_t path[MAX_PATH] = {}, system[MAX_PATH] = {};
  GetModuleFileNameW(dwm, path, MAX_PATH);
  GetSystemDirectoryW(system, MAX_PATH);
  std::wstring dir(path);
  // Cuts the path before its last backslash, leaving the folder to compare.
  dir.resize(dir.rfind(L'\\'));
  // Windows paths ignore case, hence TRUE; the lengths of -1 mean that both strings end at their
  // null.
  EXPECT_EQ(CompareStringOrdinal(dir.c_str(), -1, system, -1, TRUE), CSTR_EQUAL);
}

}  // namespace
}  // namespace sk::launcher::testing
