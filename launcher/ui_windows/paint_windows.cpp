// The window background and the owner-drawn controls: art on a canvas over a copy of the
// background, then text by GDI, composed off-screen and copied in one BitBlt. What each kind
// draws is in paint_kinds_windows.cpp.
#include <algorithm>
#include <cstring>
#include <vector>

#include "launcher/art/ornaments.h"
#include "launcher/art/scene.h"
#include "launcher/ui_windows/layout.h"
#include "launcher/ui_windows/legibility.h"
#include "launcher/ui_windows/paint_internal.h"

namespace sk::launcher {
namespace {

std::string toText(const std::string& s) { return s; }
std::string toText(bool b) { return b ? "1" : "0"; }
template <class T>
std::string toText(T n) {
  return std::to_string(n);
}

// Above the required contrast: translucent ornaments drawn after the shade (a plate's fill)
// and the dithering of the stored pixels must not take a text below it.
constexpr double kContrastMargin = 1.06;

// The control's rectangle (x, y, W, H) filled from the background where they overlap; the
// rest of s in the ground colour.
void copyBackdrop(const std::optional<surface>& bg, surface& s, int x, int y, art::Color ground) {
  const bool covered = bg && x >= 0 && y >= 0 && x + s.w <= bg->w && y + s.h <= bg->h;
  if (!covered) {
    const COLORREF g = ground.COLORREF();
    const std::uint8_t px[4] = {GetBValue(g), GetGValue(g), GetRValue(g), 255};
    for (std::size_t i = 0; i < s.bits.size(); i += 4) std::memcpy(&s.bits[i], px, 4);
  }
  if (!bg) return;
  const int first = std::max(x, 0), last = std::min(x + s.w, bg->w);
  if (first >= last) return;
  const std::size_t bytes = static_cast<std::size_t>(last - first) * 4;
  for (int i = 0; i < s.h; ++i) {
    const int row = y + i;
    if (row < 0 || row >= bg->h) continue;
    std::memcpy(&s.bits[(static_cast<std::size_t>(i) * s.w + (first - x)) * 4],
                &bg->bits[(static_cast<std::size_t>(row) * bg->w + first) * 4], bytes);
  }
}

}  // namespace

std::string ui::paintKey(const widget& c) const {
  std::string key;
  const auto add = [&](const auto&... parts) {
    ((key += toText(parts), key += '\x1f'), ...);
  };
  add(c.kind, c.x, c.y, c.w, c.h, c.name, c.shown, c.enabled, c.cmd.label, c.cmd.version,
      c.cmd.action, c.cmd.enabled, bgGeneration, k, contrast, still);
  switch (c.kind) {
    case kindEyebrow: add(static_cast<int>(v.tone)); break;
    case kindPrimary: add(v.outline); break;
    case kindChannel: add(m.channel); break;
    case kindProgress: add(v.progress.visible, v.progress.fraction, v.progress.phase, v.progress.amount); break;
    default: break;
  }
  return key;
}

void ui::renderBackground() {
  ++bgGeneration;
  const auto [w, h] = clientSize(k);
  free(bg);
  bg = newSurface(w, h);
  if (!bg) return;
  art::Canvas canvas = art::NewCanvas(w, h, pal.ground);
  if (!contrast) art::LauncherScene(w, h, k).Paint(canvas);
  canvas.PutBGRA(bg->bits);
}

RECT ui::trackRows() const {
  const auto it = byID.find(idProgress);
  if (it == byID.end()) return RECT{};
  const widget& c = *it->second;
  const bool cached = trackCache.base && trackCache.key == paintKey(c);
  return RECT{0, cached ? trackCache.band : 0, c.w, c.h};
}

bool ui::paintTrackFrame(const widget& c, const DRAWITEMSTRUCT& item) {
  const int W = item.rcItem.right - item.rcItem.left, H = item.rcItem.bottom - item.rcItem.top;
  if (c.kind != kindProgress || contrast || v.progress.fraction >= 0 || !trackCache.base ||
      trackCache.key != paintKey(c) || trackCache.base->W != W || trackCache.base->H != H) {
    return false;
  }
  // Only a frame of the animation asks for the rows below the texts alone.
  RECT clip{};
  if (GetClipBox(item.hDC, &clip) == NULLREGION || clip.top < trackCache.band) return false;
  const int band = trackCache.band, rows = H - band;
  if (rows <= 0) return false;
  if (!trackSurface || trackSurface->w != W || trackSurface->h != rows) {
    free(trackSurface);
    trackSurface = newSurface(W, rows);
    if (!trackSurface) return false;
  }
  GdiFlush();
  art::Canvas canvas;
  canvas.W = W;
  canvas.H = rows;
  const auto from = trackCache.base->Pix.begin() + static_cast<std::ptrdiff_t>(4) * W * band;
  canvas.Pix.assign(from, from + static_cast<std::ptrdiff_t>(4) * W * rows);
  const double K = k;
  art::Track(canvas, still, dim::trackInset * K, dim::trackY * K - band, W - 2 * dim::trackInset * K,
             K, v.progress.fraction, phase);
  canvas.PutBGRA(trackSurface->bits);
  BitBlt(item.hDC, 0, band, W, rows, trackSurface->dc, 0, 0, SRCCOPY);
  return true;
}

void ui::paint(const widget& c, const DRAWITEMSTRUCT& item) {
  if (paintTrackFrame(c, item)) return;
  controlPaint cp(*this, c, item);
  const int W = cp.W, H = cp.H;
  std::optional<surface> s = newSurface(W, H);
  if (!s) return;
  GdiFlush();
  copyBackdrop(bg, *s, c.x, c.y, pal.ground);
  art::Canvas canvas = art::FromBGRA(s->bits, W, H);
  drawKind(cp);
  const std::vector<textOp>& texts = cp.texts;

  // Where the scene behind a text is too bright for it (a light trail), a soft shade under the
  // text keeps it legible; it fades out within the padding every text control keeps around its
  // text (px(7) at the sides of a link). High contrast draws on the plain ground colour.
  if (!contrast) {
    for (const textOp& t : texts) {
      darkenUnder(canvas, t.box, luminance(t.colour), kLegibleContrast * kContrastMargin,
                  px(1), px(5));
    }
  }
  if (c.kind == kindProgress && !contrast) {
    // The animation redraws the track over this backdrop, in the rows below the texts.
    trackCache.base = canvas;
    trackCache.key = paintKey(c);
    int band = 0;
    for (const textOp& t : texts) band = std::max(band, t.box.y1);
    trackCache.band = std::min(band, H);
  }
  for (const auto& op : cp.arts) op(canvas);
  canvas.PutBGRA(s->bits);
  for (const textOp& op : texts) {
    if (!onText) {
      op.draw(s->dc);
      continue;
    }
    const std::vector<std::uint8_t> before(s->bits.begin(), s->bits.end());
    op.draw(s->dc);
    GdiFlush();
    onText(c, op.colour, op.text, before, s->bits, W, H);
  }
  BitBlt(item.hDC, 0, 0, W, H, s->dc, 0, 0, SRCCOPY);
  free(s);
}

}  // namespace sk::launcher
