// The fourteen child controls and binding the view to them.
#include "launcher/ui_windows/rules.h"
#include "launcher/ui_windows/window_internal.h"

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
};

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
  for (const auto& w : widgets) InvalidateRect(w.hwnd, nullptr, FALSE);
  keepFocus();
  syncTaskbar();
  syncAnimation();
}

void ui::bindText(int id, const std::string& text) {
  systemCalls calls{*this};
  bindTextTo(*byID.at(id), text, calls);
}

void ui::bindCommand(int id, const command& c) {
  systemCalls calls{*this};
  bindCommandTo(*byID.at(id), c, calls);
}

void ui::show(widget& w, bool shown) {
  systemCalls calls{*this};
  showControl(w, shown, calls);
}

void ui::keepFocus() {
  // The launcher never takes the focus from another application.
  if (GetActiveWindow() != hwnd) return;
  if (focusHolds(factsOf(widgets), widgetIdOf(*this, GetFocus()))) return;
  focusFirst();
}

void ui::focusFirst() {
  const auto id = firstFocus(factsOf(widgets));
  SetFocus(id ? byID.at(*id)->hwnd : hwnd);
}

}  // namespace sk::launcher
