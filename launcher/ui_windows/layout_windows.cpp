// Places the controls (the arithmetic is in layout.h) and the window on its monitor.
#include "launcher/ui_windows/layout.h"
#include "launcher/ui_windows/window_internal.h"

namespace sk::launcher {

// Turns the role into one of the window's own fonts through `of`, so a text is measured with the
// font object held in u_.fonts.
int gdiMetrics::measure(fontRole f, std::string_view s) const { return u_.measure(of(f), s); }

int gdiMetrics::wrapHeight(fontRole f, std::string_view s, int width, int maxLines) const {
  return u_.wrapHeight(of(f), s, width, maxLines);
}

int gdiMetrics::line(fontRole f) const { return of(f).line; }

// The return after the switch serves a value outside the enumerators, which falls back to the
// label font.
const font& gdiMetrics::of(fontRole f) const {
  switch (f) {
    case fontRole::button: return u_.fonts.button;
    case fontRole::label: return u_.fonts.label;
    case fontRole::small_: return u_.fonts.small_;
    case fontRole::headline: return u_.fonts.headline;
    case fontRole::body: return u_.fonts.body;
    case fontRole::mono: return u_.fonts.mono;
  }
  return u_.fonts.label;
}

// Gathers the bound texts from v and byID, has computeLayout work out the rectangles and applies
// them through place. An id absent from byID reads as an empty label and version and as hidden, so
// a missing control does not stop the layout.
void ui::layout() {
  const auto label = [&](int id) -> std::string {
    const auto it = byID.find(id);
    return it == byID.end() ? std::string{} : it->second->cmd.label;
  };
  const auto version = [&](int id) -> std::string {
    const auto it = byID.find(id);
    return it == byID.end() ? std::string{} : it->second->cmd.version;
  };
  const auto shown = [&](int id) {
    const auto it = byID.find(id);
    return it != byID.end() && it->second->shown;
  };
  layoutInput in;
  in.k = k;
  in.stableLabel = label(idStable);
  in.betaLabel = label(idBeta);
  in.headline = v.headline;
  in.detail = v.detail;
  in.code = v.code;
  in.primaryLabel = v.primary.label;
  in.primaryAction = v.primary.action;
  in.secondaryLabel = v.secondary.label;
  in.secondaryVersion = v.secondary.version;
  // The check control is as wide as the wider of its two labels, so the links after it keep
  // their places while a check runs.
  const std::string checkLabel = label(idCheck);
  // While the label is kCheckingLabel the alternate is kCheckLabel; with any other label, even an
  // empty one, it is kCheckingLabel.
  const std::string checkOther(checkLabel == kCheckingLabel ? kCheckLabel : kCheckingLabel);
  in.links = {{{checkLabel, shown(idCheck), checkOther, version(idCheck)},
               {label(idRepair), shown(idRepair), {}, version(idRepair)},
               {label(idRollback), shown(idRollback), {}, version(idRollback)}}};

  const layoutResult r = computeLayout(in, gdiMetrics(*this));
  shortened = r.shortened;
  const auto put = [&](int id, const rect& p) { place(id, p.x, p.y, p.w, p.h); };
  put(idWordmark, r.wordmark);
  put(idBeta, r.beta);
  put(idStable, r.stable);
  put(idChannelLabel, r.channelLabel);
  put(idEyebrow, r.eyebrow);
  put(idHeadline, r.headline);
  put(idDetail, r.detail);
  put(idCode, r.code);
  put(idPrimary, r.primary);
  put(idSecondary, r.secondary);
  put(idProgress, r.progress);
  // Must keep the order in which in.links was filled, since r.links is matched to the ids by index
  // alone.
  const int links[3] = {idCheck, idRepair, idRollback};
  for (int i = 0; i < 3; ++i) {
    // A hidden link has no rectangle, so its widget keeps the place it had before.
    if (r.links[i]) put(links[i], *r.links[i]);
  }
}

// The widget remembers its rectangle even while it has no window handle. An unchanged rectangle
// returns early, which spares a needless SetWindowPos when layout runs again.
void ui::place(int id, int x, int y, int w, int h) {
  const auto it = byID.find(id);
  if (it == byID.end()) return;
  widget& c = *it->second;
  if (c.x == x && c.y == y && c.w == w && c.h == h) return;
  c.x = x;
  c.y = y;
  c.w = w;
  c.h = h;
  if (c.hwnd) SetWindowPos(c.hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The adjustment moves the left and top edges below zero, so the size is a difference of edges: a
// left of -8 and a right of cw + 8 give cw + 16.
std::pair<int, int> ui::outerSize() const {
  const auto [cw, ch] = clientSize(k);
  RECT r{0, 0, cw, ch};
  AdjustWindowRectExForDpi(&r, kWindowStyle, FALSE, 0, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

void ui::center() {
  const auto [w, h] = outerSize();
  const HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  // GetMonitorInfoW requires cbSize to be set before the call.
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  // The work area leaves out the taskbar, and on a second monitor it need not start at 0,0, so all
  // four edges are passed on.
  const RECT& work = info.rcWork;
  const auto [x, y] = centerOn(work.left, work.top, work.right, work.bottom, w, h);
  SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace sk::launcher
