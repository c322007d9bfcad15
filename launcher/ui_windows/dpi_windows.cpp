// DPI awareness, the window's scale and fonts, the system appearance (high contrast, motion,
// palette) and the title bar's colours.
#include "launcher/ui_windows/ui.h"

#include <commctrl.h>
#include <dwmapi.h>

#include <algorithm>

#include "launcher/ui_windows/layout.h"

namespace sk::launcher {
namespace {

// An opaque colour from a COLORREF (red in the low byte).
art::Color fromColorref(COLORREF c) {
  return {GetRValue(c) / 255.0f, GetGValue(c) / 255.0f, GetBValue(c) / 255.0f, 1.0f};
}

using setAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// DwmSetWindowAttribute, bound on first use from System32 only; null when unavailable.
setAttributeFn dwmSetWindowAttribute() {
  // The lookup runs once and its result is kept, null included, so a failed load is not tried
  // again. The library is not freed, which keeps the pointer valid.
  static const setAttributeFn fn = [] {
    const HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dwm) return setAttributeFn{};
    return reinterpret_cast<setAttributeFn>(
        reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  }();
  return fn;
}

}  // namespace

palette normalPalette() {
  palette p;
  p.ground = art::Night;
  p.text = art::Ice;
  p.sub = art::Mist;
  p.dim = art::Slate;
  // Dimmer than Mist, yet 5:1 on the ground colour: a disabled label stays readable.
  p.disabled = art::Rgb(0x638393);
  p.accent = art::Cyan;
  p.onAccent = art::Night;
  p.warn = art::Amber;
  p.bad = art::Ember;
  p.hairline = art::Steel;
  return p;
}

palette highContrastPalette() {
  const art::Color windowText = fromColorref(GetSysColor(COLOR_WINDOWTEXT));
  const art::Color window = fromColorref(GetSysColor(COLOR_WINDOW));
  const art::Color grayText = fromColorref(GetSysColor(COLOR_GRAYTEXT));
  const art::Color highlight = fromColorref(GetSysColor(COLOR_HIGHLIGHT));
  const art::Color highlightText = fromColorref(GetSysColor(COLOR_HIGHLIGHTTEXT));
  palette p;
  p.ground = window;
  p.text = p.sub = p.dim = p.warn = p.bad = p.hairline = windowText;
  p.disabled = grayText;
  p.accent = highlight;
  p.onAccent = highlightText;
  return p;
}

// Has to run before the first window is created. The function is looked up by name because older
// Windows versions lack it; there the process keeps the awareness it has.
void setDPIAwareness() {
  using setContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  const auto fn = reinterpret_cast<setContextFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (fn) fn(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// A query that fails counts as the ordinary case: no high contrast, animations on. The palette is
// picked last because it depends on contrast.
void ui::readSystem() {
  HIGHCONTRASTW hc{};
  hc.cbSize = sizeof hc;
  if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0)) hc.dwFlags = 0;
  contrast = (hc.dwFlags & HCF_HIGHCONTRASTON) != 0;

  BOOL animate = TRUE;
  if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0)) animate = TRUE;
  still = animate == FALSE;

  pal = normalPalette();
  if (contrast) pal = highContrastPalette();
}

void ui::styleCaption() {
  if (!hwnd) return;
  const auto set = dwmSetWindowAttribute();
  if (!set) return;
  constexpr DWORD useDarkMode = 20, borderColor = 34, captionColor = 35, textColor = 36;
  constexpr DWORD colorDefault = 0xFFFFFFFF;
  // In high contrast, dark mode goes off and the three colours return to the system default, which
  // undoes earlier styling if the setting changes while the window is open. values[i] belongs to
  // attributes[i], so both arrays must keep the same order.
  const DWORD values[4] = {
      contrast ? 0u : 1u,
      contrast ? colorDefault : art::Steel.COLORREF(),
      contrast ? colorDefault : art::Night.COLORREF(),
      contrast ? colorDefault : art::Mist.COLORREF(),
  };
  const DWORD attributes[4] = {useDarkMode, borderColor, captionColor, textColor};
  for (int i = 0; i < 4; ++i) set(hwnd, attributes[i], &values[i], sizeof(DWORD));
}

// makeFont() reads k and makeIcons() reads dpi, so both are set first; 144 DPI gives k = 1.5. Old
// font handles are deleted before the fonts are overwritten, or they would leak at each change.
void ui::applyDPI(UINT newDpi) {
  dpi = newDpi;
  k = newDpi / 96.0;
  for (font* f : fonts.members()) {
    if (f->handle) DeleteObject(f->handle);
    f->handle = nullptr;
  }
  fonts.wordmark = makeFont(L"Michroma", 15, 0.75, 5.1);
  fonts.button = makeFont(L"Michroma", 12, 0.75, 2.4);
  fonts.label = makeFont(L"Michroma", 10, 0.75, 1.6);
  fonts.small_ = makeFont(L"Michroma", 9, 0.75, 1.8);
  fonts.headline = makeFont(L"IBM Plex Sans", 32, 0.698, 0);
  fonts.body = makeFont(L"IBM Plex Sans", 15, 0.698, 0);
  fonts.mono = makeFont(L"IBM Plex Mono", 13, 0.698, 0);
  renderBackground();
  makeIcons();
  // Without a window there is nothing to invalidate (a null window would mean every window).
  if (hwnd) InvalidateRect(hwnd, nullptr, FALSE);
}

// Only the top left corner of the suggested rectangle is used; the size comes from outerSize().
// applyDPI() goes first because px() and refresh() depend on the new scale and fonts.
void ui::dpiChanged(UINT newDpi, const RECT& suggested) {
  applyDPI(newDpi);
  const auto [w, h] = outerSize();
  SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  if (tooltip) SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, px(480));
  refresh();
}

font ui::makeFont(std::wstring_view face, double size, double capRatio, double trackingDip) {
  LOGFONTW lf{};
  // A negative height asks for the character height without internal leading. For size 15 at k =
  // 1.5, 22.5 rounds away from zero to 23, giving -23, while cap stays unrounded: 0.75 * 15 * 1.5
  // = 16.875.
  lf.lfHeight = -roundHalfAway(k * size);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_TT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = CLEARTYPE_QUALITY;
  lf.lfPitchAndFamily = 0;
  const std::size_t n = std::min<std::size_t>(face.size(), LF_FACESIZE - 1);
  std::copy_n(face.data(), n, lf.lfFaceName);
  lf.lfFaceName[n] = L'\0';

  font f;
  f.handle = CreateFontIndirectW(&lf);
  f.tracking = roundHalfAway(k * trackingDip);
  f.cap = capRatio * size * k;
  TEXTMETRICW tm{};
  // Metrics are read from the font selected in a DC. The previous object goes back afterwards
  // because applyDPI() later deletes this font, and GDI does not delete one that is still
  // selected.
  const HGDIOBJ prev = SelectObject(measureDC, f.handle);
  GetTextMetricsW(measureDC, &tm);
  SelectObject(measureDC, prev);
  f.ascent = tm.tmAscent;
  f.line = tm.tmHeight + tm.tmExternalLeading;
  return f;
}

int ui::px(double dip) const { return pxAt(k, dip); }

}  // namespace sk::launcher
