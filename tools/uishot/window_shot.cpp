/*
 * Draws the launcher window into a memory surface through the launcher's own layout and paint
 * code. The constructor fills the ui object with a measuring DC, a palette and the control
 * records; show binds a model's view to those records and lays them out; render copies the
 * background and paints the shown controls over it. Call show before render, which reads the
 * positions, states and focus left in the object.
 */
#include "tools/uishot/window_shot.h"

#include <cstring>

#include "launcher/ui_windows/controls.h"
#include "launcher/ui_windows/rules.h"

namespace sk::uishot {
namespace {

using namespace sk::launcher;

// Binding without windows: no system calls to make.
struct noCalls {
  // The bodies can stay empty because render reads the widget records, not the windows.
  void setText(widget&, const std::string&) {}
  void enable(widget&, bool) {}
  void show(widget&, bool) {}
  void unhover(widget&) {}
};

art::Color opaque(COLORREF c) {
  return {GetRValue(c) / 255.0f, GetGValue(c) / 255.0f, GetBValue(c) / 255.0f, 1.0f};
}

}  // namespace

palette blackContrastPalette() {
  const art::Color text = opaque(RGB(255, 255, 255)), window = opaque(RGB(0, 0, 0));
  palette p;
  p.ground = window;
  p.text = p.sub = p.dim = p.warn = p.bad = p.hairline = text;
  p.disabled = opaque(RGB(63, 242, 63));
  p.accent = opaque(RGB(26, 235, 255));
  p.onAccent = window;
  return p;
}

offscreenWindow::offscreenWindow(UINT dpi, std::optional<palette> contrast)
    : u_(std::make_unique<ui>()) {
  ui& w = *u_;
  w.measureDC = CreateCompatibleDC(nullptr);
  w.readSystem();
  // Comes after readSystem, so that the palette passed in has the last word.
  if (contrast) {
    w.contrast = true;
    w.pal = *contrast;
  }
  // Hidden child windows stand for the controls, so that placing and hovering work as in the
  // window; the window object itself has no window (no icons, nothing to invalidate).
  parent_ = CreateWindowExW(0, L"STATIC", L"uishot", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  w.widgets.reserve(controlTable.size());
  for (const auto& spec : controlTable) {
    widget c;
    c.id = spec.id;
    c.kind = spec.kind;
    c.hwnd = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, parent_, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    w.widgets.push_back(c);
  }
  // The maps keep addresses of elements in widgets, so they are filled after the last push_back; a
  // later reallocation would leave them dangling.
  for (auto& c : w.widgets) {
    w.byID[c.id] = &c;
    // A control whose window could not be made stays reachable by id, but a null handle never
    // becomes a key.
    if (c.hwnd) w.byHwnd[c.hwnd] = &c;
  }
  w.byID[idChannelLabel]->name = "Release channel";
  w.applyDPI(dpi);
}

offscreenWindow::~offscreenWindow() {
  ui& w = *u_;
  for (font* f : {&w.fonts.wordmark, &w.fonts.button, &w.fonts.label, &w.fonts.small_,
                  &w.fonts.headline, &w.fonts.body, &w.fonts.mono}) {
    if (f->handle) DeleteObject(f->handle);
  }
  free(w.bg);
  DeleteDC(w.measureDC);
  // Destroys the child windows too. Windows allows this only on the thread that created them.
  if (parent_) DestroyWindow(parent_);
}

void offscreenWindow::show(const model& m, double phase, int hot, int focused) {
  ui& w = *u_;
  w.m = m;
  w.phase = phase;
  // hot must be 0 or an id from controlTable; ui tracks the hovered control by window handle, so
  // the id is translated.
  w.hot = hot ? w.byID[hot]->hwnd : nullptr;
  focused_ = focused;
  w.v = w.m.view();
  noCalls calls;
  const auto text = [&](int id, const std::string& t) { bindTextTo(*w.byID[id], t, calls); };
  const auto cmd = [&](int id, const command& c) { bindCommandTo(*w.byID[id], c, calls); };
  text(idEyebrow, w.v.eyebrow);
  text(idHeadline, w.v.headline);
  text(idDetail, w.v.detail);
  text(idCode, w.v.code);
  text(idProgress, progressText(w.v.progress));
  text(idWordmark, "Skerriwind");
  text(idChannelLabel, "Release channel");
  cmd(idPrimary, w.v.primary);
  cmd(idSecondary, w.v.secondary);
  cmd(idCheck, w.v.check);
  cmd(idRepair, w.v.repair);
  cmd(idRollback, w.v.rollback);
  cmd(idStable, w.v.stable);
  cmd(idBeta, w.v.beta);
  w.layout();
}

std::optional<surface> offscreenWindow::render() {
  ui& w = *u_;
  if (!w.bg) return std::nullopt;
  std::optional<surface> out = newSurface(w.bg->w, w.bg->h);
  if (!out) return out;
  // Both surfaces have the same width and height, so one copy carries the whole background over.
  std::memcpy(out->bits.data(), w.bg->bits.data(), out->bits.size());
  for (const widget& c : w.widgets) {
    if (!c.shown) continue;
    DRAWITEMSTRUCT item{};
    item.CtlType = isButton(c.kind) ? ODT_BUTTON : ODT_STATIC;
    item.CtlID = static_cast<UINT>(c.id);
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = (c.enabled ? 0 : ODS_DISABLED) | (c.id == focused_ ? ODS_FOCUS : 0);
    item.hDC = out->dc;
    item.rcItem = RECT{0, 0, c.w, c.h};
    // The control paints at (0, 0) of its DC: move the origin to its place in the window.
    SetViewportOrgEx(out->dc, c.x, c.y, nullptr);
    w.paint(c, item);
  }
  SetViewportOrgEx(out->dc, 0, 0, nullptr);
  // GDI may batch drawing calls; flushing finishes them before the caller reads the bits directly
  // from memory.
  GdiFlush();
  return out;
}

// Pixels are stored as four bytes, blue first; the fourth is dropped. For the second pixel i is 4
// and j is 3, so its red goes from bits[6] to rgb[3]. The output fits only if bits holds exactly w
// * h * 4 bytes.
std::vector<std::uint8_t> rgbOf(const surface& s) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(s.w) * s.h * 3);
  for (std::size_t i = 0, j = 0; i < s.bits.size(); i += 4, j += 3) {
    rgb[j] = s.bits[i + 2];
    rgb[j + 1] = s.bits[i + 1];
    rgb[j + 2] = s.bits[i];
  }
  return rgb;
}

}  // namespace sk::uishot
