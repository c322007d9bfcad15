// The fourteen child controls and binding the view to them.
#include <cstring>

#include "launcher/ui_windows/rules.h"
#include "launcher/ui_windows/window_internal.h"

// After windows.h (through ui.h).
#include <commctrl.h>

namespace sk::launcher {
namespace {

constexpr DWORD kButtonStyle = 0x4001000B;  // WS_CHILD | WS_TABSTOP | BS_OWNERDRAW
constexpr DWORD kStaticStyle = 0x4000000D;  // WS_CHILD | SS_OWNERDRAW
constexpr char kWordmark[] = "Skerriwind";
constexpr char kChannelLabel[] = "Release channel";

// The system calls of binding; every one is counted.
struct systemCalls {
  ui& u;
  void setText(widget& w, const std::string& text) {
    ++bindingCalls().setText;
    const auto t = wide(text);
    SetWindowTextW(w.hwnd, t ? t->c_str() : nullptr);
  }
  void enable(widget& w, bool on) {
    ++bindingCalls().enable;
    EnableWindow(w.hwnd, on);
  }
  void show(widget& w, bool shown) {
    ++bindingCalls().show;
    ShowWindow(w.hwnd, shown ? SW_SHOWNA : SW_HIDE);
  }
  void unhover(widget& w) {
    if (u.hot == w.hwnd) u.hot = nullptr;
  }
  // A button's tooltip follows the button itself; a static control lets the mouse through to
  // the main window, so its tooltip is a rectangle of the main window.
  void tip(widget& w, const std::string& before, const std::string& text) {
    if (!u.tooltip) return;
    TTTOOLINFOW info = toolOf(u, w);
    auto t = wide(text);
    info.lpszText = t ? t->data() : const_cast<wchar_t*>(L"");
    if (text.empty()) {
      SendMessageW(u.tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    } else if (before.empty()) {
      SendMessageW(u.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    } else {
      SendMessageW(u.tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    }
  }
  static TTTOOLINFOW toolOf(const ui& u, const widget& w) {
    TTTOOLINFOW info{};
    info.cbSize = TTTOOLINFOW_V2_SIZE;
    info.uFlags = TTF_SUBCLASS;
    if (isButton(w.kind)) {
      info.uFlags |= TTF_IDISHWND;
      info.hwnd = u.hwnd;
      info.uId = reinterpret_cast<UINT_PTR>(w.hwnd);
    } else {
      info.hwnd = u.hwnd;
      info.uId = static_cast<UINT_PTR>(w.id);
      info.rect = RECT{w.x, w.y, w.x + w.w, w.y + w.h};
    }
    return info;
  }
};

// InitCommonControlsEx from comctl32, bound on first use from the system's folder; the
// manifest's common-controls dependency selects version 6.
bool initTooltips() {
  static const bool ok = [] {
    const HMODULE comctl = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!comctl) return false;
    using fn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto init = reinterpret_cast<fn>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
    if (!init) return false;
    const INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    return init(&icc) != FALSE;
  }();
  return ok;
}

}  // namespace

std::vector<controlFacts> factsOf(const std::vector<widget>& widgets) {
  std::vector<controlFacts> facts;
  facts.reserve(widgets.size());
  for (const auto& w : widgets) facts.push_back({w.id, w.shown, w.enabled, w.cmd.action});
  return facts;
}

bindingCounters& bindingCalls() {
  thread_local bindingCounters counters;
  return counters;
}

void ui::createWidgets() {
  widgets.clear();
  widgets.reserve(controlTable.size());
  for (const auto& row : controlTable) {
    const bool button = isButton(row.kind);
    // The label's text never changes: it is the control's window text from the start, so the
    // record and the control agree.
    const wchar_t* text = row.id == idChannelLabel ? L"Release channel" : L"";
    HWND control = CreateWindowExW(
        0, button ? L"BUTTON" : L"STATIC", text, button ? kButtonStyle : kStaticStyle, 0, 0, 0, 0,
        hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), instance, nullptr);
    widget w;
    w.id = row.id;
    w.kind = row.kind;
    w.hwnd = control;
    widgets.push_back(w);
    if (button) {
      baseProc[control] = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(buttonCallback)));
    }
  }
  for (auto& w : widgets) {
    byID[w.id] = &w;
    byHwnd[w.hwnd] = &w;
  }
  byID[idChannelLabel]->name = kChannelLabel;
}

void ui::refresh() {
  const auto focusedBefore = widgetIdOf(*this, GetFocus());
  v = m.view();
  bindText(idEyebrow, v.eyebrow);
  bindText(idHeadline, v.headline);
  bindText(idDetail, v.detail);
  bindText(idCode, v.code);
  bindText(idProgress, progressText(v.progress));
  bindText(idWordmark, kWordmark);
  bindText(idChannelLabel, kChannelLabel);
  bindCommand(idPrimary, v.primary);
  bindCommand(idSecondary, v.secondary);
  bindCommand(idCheck, v.check);
  bindCommand(idRepair, v.repair);
  bindCommand(idRollback, v.rollback);
  bindCommand(idStable, v.stable);
  bindCommand(idBeta, v.beta);
  layout();
  bindTips();
  // Only the controls whose picture changed repaint: while a download reports progress, the
  // progress control alone.
  for (auto& w : widgets) {
    std::string key = paintKey(w);
    if (key == w.painted) continue;
    w.painted = std::move(key);
    InvalidateRect(w.hwnd, nullptr, FALSE);
  }
  keepFocus(focusedBefore);
  syncTaskbar();
  syncAnimation();
}

void ui::bindText(int id, const std::string& text) {
  systemCalls calls{*this};
  bindTextTo(*byID.at(id), text, calls);
}

void ui::bindCommand(int id, const command& c) {
  systemCalls calls{*this};
  // What the window shows as it opens is no change: nobody aimed at it before.
  if (bindCommandTo(*byID.at(id), c, calls) && IsWindowVisible(hwnd)) {
    aim.changed(id, aimGuard::clock::now());
  }
}

void ui::show(widget& w, bool shown) {
  systemCalls calls{*this};
  showControl(w, shown, calls);
}

void ui::keepFocus(std::optional<int> focusedBefore) {
  // The launcher never takes the focus from another application.
  if (GetActiveWindow() != hwnd) return;
  const auto returnTo = focusReturn.returnTo;
  const auto now = widgetIdOf(*this, GetFocus());
  const bool waiting = !m.op.empty() || m.check.running;
  const auto move = keepFocusRule(factsOf(widgets), focusedBefore, now, focusReturn, waiting);
  if (!move.move || (move.to == now && (now || GetFocus() == hwnd))) return;
  // A button the focus comes to by the window's own move (not back to the one the player
  // chose) was not aimed at: a key meant for the button before is not taken by this one.
  if (move.to && move.to != returnTo) aim.changed(*move.to, aimGuard::clock::now());
  focusTo(move.to);
}

void ui::focusFirst() { focusTo(firstFocus(factsOf(widgets))); }

void ui::focusTo(std::optional<int> id) {
  movingFocus = true;
  SetFocus(id ? byID.at(*id)->hwnd : hwnd);
  movingFocus = false;
}

void ui::restoreFocus() {
  const auto facts = factsOf(widgets);
  if (savedFocus && focusHolds(facts, savedFocus)) {
    focusTo(savedFocus);
  } else if (const auto first = firstFocus(facts)) {
    focusTo(first);
  }
}

void ui::createTooltip() {
  if (!initTooltips()) return;
  tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                            WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr, instance, nullptr);
  if (!tooltip) return;
  // Long texts (a raw error, a path) wrap instead of running across the screen.
  SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, px(480));
}

void ui::bindTips() {
  systemCalls calls{*this};
  for (const auto& t : tooltipsFor(v, shortened)) {
    widget& w = *byID.at(t.id);
    bindTipTo(w, t.text, calls);
    // A static control's tooltip is a rectangle of the main window: it follows the control.
    if (tooltip && !w.tip.empty() && !isButton(w.kind)) {
      TTTOOLINFOW info = systemCalls::toolOf(*this, w);
      SendMessageW(tooltip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&info));
    }
  }
}

bool ui::copyCode() {
  if (v.code.empty()) return false;
  // Another program may hold the clipboard open for a moment (clipboard viewers read every
  // change): try again for a short while before giving up.
  bool opened = false;
  for (int attempt = 0; attempt < 20 && !(opened = OpenClipboard(hwnd) != FALSE); ++attempt) {
    Sleep(10);
  }
  if (!opened) return false;
  EmptyClipboard();
  const auto w = wide(v.code);
  const std::wstring text = w ? *w : std::wstring();
  bool done = false;
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t))) {
    if (void* p = GlobalLock(memory)) {
      std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
      GlobalUnlock(memory);
      done = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    if (!done) GlobalFree(memory);
  }
  CloseClipboard();
  return done;
}

}  // namespace sk::launcher
