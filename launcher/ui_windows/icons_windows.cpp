// The window's small and big icons, drawn by the art package at the sizes the system uses
// for the window's DPI.
#include "launcher/art/brand.h"
#include "launcher/ui_windows/ui.h"

namespace sk::launcher {

void ui::makeIcons() {
  // The icons belong to a window; without one there is nothing to hand them to.
  if (!hwnd) return;
  const int metrics[2] = {SM_CXSMICON, SM_CXICON};
  for (int i = 0; i < 2; ++i) {
    const int n = GetSystemMetricsForDpi(metrics[i], dpi);
    if (n <= 0) continue;
    const art::RgbaImage img = art::Icon(n).Image();
    std::optional<surface> s = newSurface(n, n);
    if (!s) continue;
    // Straight alpha, as icons take it: B, G, R, A per pixel.
    for (std::size_t j = 0; j < static_cast<std::size_t>(n) * n; ++j) {
      s->bits[4 * j] = img.Pix[4 * j + 2];
      s->bits[4 * j + 1] = img.Pix[4 * j + 1];
      s->bits[4 * j + 2] = img.Pix[4 * j];
      s->bits[4 * j + 3] = img.Pix[4 * j + 3];
    }
    const HBITMAP mask = CreateBitmap(n, n, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = s->bitmap;
    // The colour bitmap must not be selected into a DC while the icon copies it.
    SelectObject(s->dc, s->old);
    const HICON icon = CreateIconIndirect(&info);
    SelectObject(s->dc, s->bitmap);
    free(s);
    DeleteObject(mask);
    if (!icon) continue;
    SendMessageW(hwnd, WM_SETICON, i == 0 ? ICON_SMALL : ICON_BIG, reinterpret_cast<LPARAM>(icon));
    // Handed over first, destroyed second: the window never holds a destroyed icon.
    if (icons[i]) DestroyIcon(icons[i]);
    icons[i] = icon;
  }
}

}  // namespace sk::launcher
