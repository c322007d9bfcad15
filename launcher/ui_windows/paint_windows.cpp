// The window background and the owner-drawn controls: art on a canvas over a copy of the
// background, then text by GDI, composed off-screen and copied in one BitBlt.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "launcher/art/brand.h"
#include "launcher/art/ornaments.h"
#include "launcher/art/scene.h"
#include "launcher/ui_windows/layout.h"
#include "launcher/ui_windows/legibility.h"
#include "launcher/ui_windows/upper.h"
#include "launcher/ui_windows/window_internal.h"

namespace sk::launcher {
namespace {

std::string toText(const std::string& s) { return s; }
std::string toText(bool b) { return b ? "1" : "0"; }
template <class T>
std::string toText(T n) {
  return std::to_string(n);
}

// One text of a control: its colour, the pixels it may cover, and the GDI call that draws it.
struct textOp {
  art::Color colour;
  pixelBox box;
  std::string text;
  std::function<void(HDC)> draw;
};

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
  art::Track(canvas, still, 8 * K, 28 * K - band, W - 16 * K, K, v.progress.fraction, phase);
  canvas.PutBGRA(trackSurface->bits);
  BitBlt(item.hDC, 0, band, W, rows, trackSurface->dc, 0, 0, SRCCOPY);
  return true;
}

void ui::paint(const widget& c, const DRAWITEMSTRUCT& item) {
  if (paintTrackFrame(c, item)) return;
  const int W = item.rcItem.right - item.rcItem.left, H = item.rcItem.bottom - item.rcItem.top;
  std::optional<surface> s = newSurface(W, H);
  if (!s) return;
  GdiFlush();
  copyBackdrop(bg, *s, c.x, c.y, pal.ground);
  art::Canvas canvas = art::FromBGRA(s->bits, W, H);

  const fontSet f = fonts;
  const palette p = pal;
  const bool enabled = (item.itemState & ODS_DISABLED) == 0 && c.enabled;
  const bool isHot = enabled && hot != nullptr && hot == c.hwnd;
  const bool pressed = enabled && (item.itemState & ODS_SELECTED) != 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0;
  const double K = k;
  const double halfH = H / 2.0;

  // The kind's ornaments and texts are collected first: the backdrop under each text is made
  // legible before the ornaments go over it.
  std::vector<std::function<void(art::Canvas&)>> arts;
  std::vector<textOp> texts;
  const auto draw = [&](std::function<void(art::Canvas&)> op) { arts.push_back(std::move(op)); };
  const auto textBase = [&](const font& fn, std::string t, art::Color col, int x, int baseline) {
    const pixelBox box{x, baseline - fn.ascent, x + measure(fn, t), baseline + fn.line - fn.ascent};
    texts.push_back({col, box, t, [fn, t, col, x, baseline](HDC dc) {
                       textAt(dc, fn, t, col, x, baseline);
                     }});
  };
  // A text whose capitals are centred on the line y = mid.
  const auto textOn = [&](const font& fn, std::string t, art::Color col, int x, double mid) {
    textBase(fn, std::move(t), col, x, roundHalfAway(mid + fn.cap / 2));
  };
  const auto focusRing = [&](double x, double y, double w, double h) {
    draw([=](art::Canvas& cv) { art::Ring(cv, x, y, w, h, 6 * K, std::max(1.5, 1.5 * K), p.text); });
  };

  switch (c.kind) {
    case kindWordmark: {
      int x = 0;
      if (!contrast) {
        draw([=](art::Canvas& cv) { art::Mark(cv, false, 0, (H - 28 * K) / 2, 28 * K); });
        x = px(42);
      }
      textOn(f.wordmark, "SKERRIWIND", p.text, x, halfH);
      break;
    }
    case kindLabel:
      textOn(f.small_, "CHANNEL", p.dim, 0, halfH);
      break;
    case kindChannel: {
      const bool selected = c.cmd.action == "channel:" + m.channel;
      std::string t = drawnLabel(c.cmd.label, c.cmd.version);
      const int tw = measure(f.label, t);
      const int x = (W - tw) / 2;
      const art::Color col = !enabled ? p.disabled : (selected || isHot) ? p.text : p.sub;
      const double y = f.label.cap / 2 + halfH + 6 * K;
      if (selected) {
        const art::Color line = enabled ? p.accent : p.hairline;
        draw([=](art::Canvas& cv) { art::Box(cv, x, y, tw, std::max(2.0, 2 * K), line); });
      } else if (isHot) {
        draw([=](art::Canvas& cv) { art::Box(cv, x, y, tw, std::max(1.0, K), p.sub); });
      }
      if (focused) focusRing(2 * K, 2 * K, W - 4 * K, H - 4 * K);
      textOn(f.label, std::move(t), col, x, halfH);
      break;
    }
    case kindEyebrow: {
      art::Color col{0, 0, 0, 0};
      switch (v.tone) {
        case toneAccent: col = p.accent; break;
        case toneWarn: col = p.warn; break;
        case toneBad: col = p.bad; break;
      }
      draw([=](art::Canvas& cv) {
        art::Box(cv, 0, roundHalfAway(halfH - 3 * K), roundHalfAway(6 * K), roundHalfAway(6 * K), col);
      });
      // GDI has no transparent text colour: text in the transparent colour is not drawn.
      if (col.A > 0) textOn(f.label, upperCase(c.name), col, px(16), halfH);
      break;
    }
    case kindHeadline:
    case kindDetail:
    case kindCode: {
      const font& fn = c.kind == kindHeadline ? f.headline : c.kind == kindDetail ? f.body : f.mono;
      const art::Color col = c.kind == kindHeadline ? p.text : c.kind == kindDetail ? p.sub : p.dim;
      const UINT flags = c.kind == kindHeadline ? DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS
                                                : DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL |
                                                      DT_END_ELLIPSIS;
      texts.push_back({col, pixelBox{0, 0, W, H}, c.name, [fn, t = c.name, col, W, H, flags](HDC dc) {
                         textBox(dc, fn, t, col, RECT{0, 0, W, H}, flags);
                       }});
      break;
    }
    case kindPrimary: {
      const int J = px(12);
      const int pw = W - 2 * J, ph = H - 2 * J;
      std::string t = drawnLabel(c.cmd.label, c.cmd.version);
      const bool outline = v.outline;
      const art::Color col = !enabled ? p.disabled : !outline ? p.onAccent : isHot ? p.text : p.accent;
      if (!contrast) {
        draw([=](art::Canvas& cv) {
          art::Plate(cv, isHot, pressed, focused, !enabled, outline, J, J, pw, ph, K);
        });
      } else {
        const bool filled = enabled && !outline;
        draw([=](art::Canvas& cv) {
          if (filled) {
            art::Box(cv, J, J, pw, ph, p.accent);
          } else {
            art::Ring(cv, J, J, pw, ph, 0, std::max(1.0, K), col);
          }
          if (focused) {
            art::Ring(cv, J - 4 * K, J - 4 * K, pw + 8 * K, ph + 8 * K, 0, std::max(2.0, 2 * K),
                      p.text);
          }
        });
      }
      const int e = hasChevron(c.cmd.action) ? px(22) : 0;
      t = fitText(gdiMetrics(*this), fontRole::button, t, pw - px(64) - e);
      const int tw = measure(f.button, t);
      const int tx = static_cast<int>(std::trunc((pw - (tw + e)) / 2.0 + J));
      if (e > 0) {
        draw([=, this](art::Canvas& cv) { art::Chevron(cv, tw + tx + px(13), ph / 2.0 + J, 10 * K, K, col); });
      }
      textOn(f.button, std::move(t), col, tx, J + ph / 2.0);
      break;
    }
    case kindSecondary:
    case kindTool: {
      // Layout gives a label no more room than is left before the right edge. The room is
      // the width less px(14), as layout added it: 2 * px(7) is a pixel more at 144 DPI
      // (2 * 11 against 21), which cut every label that fits.
      std::string t = fitText(gdiMetrics(*this), fontRole::label,
                              drawnLabel(c.cmd.label, c.cmd.version), W - px(14));
      const int tw = measure(f.label, t);
      const int x = px(7);
      const art::Color col = !enabled ? p.disabled : pressed ? p.accent : isHot ? p.text : p.sub;
      if (isHot) {
        const double y = f.label.cap / 2 + halfH + 5 * K;
        draw([=](art::Canvas& cv) { art::Box(cv, x, y, tw, std::max(1.0, K), p.accent); });
      }
      if (focused) focusRing(K, K, W - 2 * K, H - 2 * K);
      textOn(f.label, std::move(t), col, x, halfH);
      break;
    }
    case kindProgress: {
      const progressView& pr = v.progress;
      const int inset = static_cast<int>(std::trunc(8 * K));
      textOn(f.small_, upperCase(pr.phase), p.accent, inset, 10 * K);
      if (!pr.amount.empty()) {
        const int aw = measure(f.mono, pr.amount);
        // On the phase text's baseline, ending inset from the right edge.
        textBase(f.mono, pr.amount, p.text, W - inset - aw, roundHalfAway(10 * K + f.small_.cap / 2));
      }
      const bool quiet = still;
      const double animPhase = phase;
      if (!contrast) {
        draw([=](art::Canvas& cv) {
          art::Track(cv, quiet, 8 * K, 28 * K, W - 16 * K, K, pr.fraction, animPhase);
        });
      } else {
        const double fraction = pr.fraction;
        draw([=](art::Canvas& cv) {
          art::Box(cv, 8 * K, 28 * K, W - 16 * K, std::max(1.0, K), p.text);
          if (fraction >= 0) {
            art::Box(cv, 8 * K, 27 * K, std::min(1.0, fraction) * (W - 16 * K),
                     std::max(3.0, 3 * K), p.accent);
          }
        });
      }
      break;
    }
    default:
      break;
  }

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
  for (const auto& op : arts) op(canvas);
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
