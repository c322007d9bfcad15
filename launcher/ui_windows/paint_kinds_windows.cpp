// What each kind of control draws: its ornaments on the canvas and its texts, in the order the
// kinds are listed in controls.h.
#include <algorithm>
#include <cmath>

#include "launcher/art/brand.h"
#include "launcher/art/ornaments.h"
#include "launcher/ui_windows/layout.h"
#include "launcher/ui_windows/paint_internal.h"
#include "launcher/ui_windows/upper.h"
#include "launcher/ui_windows/window_internal.h"

namespace sk::launcher {

// Takes the size from the item's rectangle in pixels and keeps u and c by reference, so both must
// outlive this paint.
controlPaint::controlPaint(const ui& u, const widget& c, const DRAWITEMSTRUCT& item)
    : u(u),
      c(c),
      W(item.rcItem.right - item.rcItem.left),
      H(item.rcItem.bottom - item.rcItem.top),
      K(u.k),
      halfH(H / 2.0),
      f(u.fonts),
      p(u.pal) {
  // Either source can disable the control. Hover and press build on this flag, so a disabled
  // control shows neither, while the focus is worked out without it.
  enabled = (item.itemState & ODS_DISABLED) == 0 && c.enabled;
  // The null test matters while nothing is hovered: a control whose hwnd is still null would
  // otherwise compare equal to an empty u.hot.
  isHot = enabled && u.hot != nullptr && u.hot == c.hwnd;
  pressed = enabled && (item.itemState & ODS_SELECTED) != 0;
  focused = (item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0;
}

void controlPaint::textBase(const font& fn, std::string t, art::Color col, int x, int baseline) {
  const pixelBox box{x, baseline - fn.ascent, x + u.measure(fn, t), baseline + fn.line - fn.ascent};
  texts.push_back({col, box, t, [fn, t, col, x, baseline](HDC dc) {
                     textAt(dc, fn, t, col, x, baseline);
                   }});
}

// The baseline lies half a capital's height below mid: mid 20 with capitals 10 high gives 25.
void controlPaint::textOn(const font& fn, std::string t, art::Color col, int x, double mid) {
  textBase(fn, std::move(t), col, x, roundHalfAway(mid + fn.cap / 2));
}

void controlPaint::focusRing(double x, double y, double w, double h) {
  const double corner = dim::focusCorner * K;
  const double thickness = std::max(dim::focusThickness, dim::focusThickness * K);
  // A local copy, because naming p inside the lambda would capture this instead of the colour.
  const art::Color col = p.text;
  draw([=](art::Canvas& cv) { art::Ring(cv, x, y, w, h, corner, thickness, col); });
}

namespace {

void drawWordmark(controlPaint& cp) {
  const double K = cp.K, H = cp.H;
  int x = 0;
  // High contrast leaves the mark out, so the text then starts at x = 0 instead of after it.
  if (!cp.u.contrast) {
    cp.draw([=](art::Canvas& cv) {
      art::Mark(cv, false, 0, (H - dim::markSize * K) / 2, dim::markSize * K);
    });
    x = cp.u.px(dim::wordmarkTextX);
  }
  cp.textOn(cp.f.wordmark, "SKERRIWIND", cp.p.text, x, cp.halfH);
}

void drawChannelCaption(controlPaint& cp) {
  cp.textOn(cp.f.small_, "CHANNEL", cp.p.dim, 0, cp.halfH);
}

void drawChannel(controlPaint& cp) {
  const double K = cp.K;
  const palette& p = cp.p;
  // The selected channel is the one whose action spells the model's current channel. paintKey adds
  // that channel to the key of this kind for the same reason.
  const bool selected = cp.c.cmd.action == "channel:" + cp.u.m.channel;
  std::string t = drawnLabel(cp.c.cmd.label, cp.c.cmd.version);
  const int tw = cp.u.measure(cp.f.label, t);
  const int x = (cp.W - tw) / 2;
  // Disabled is tested first because a selected channel can be disabled too; isHot is already
  // false then.
  const art::Color col = !cp.enabled ? p.disabled : (selected || cp.isHot) ? p.text : p.sub;
  // Half the capitals plus the offset puts the line under their foot: with halfH 20, capitals 10
  // high and K = 1, y is 5 + 20 + 6 = 31.
  const double y = cp.f.label.cap / 2 + cp.halfH + dim::channelUnderline * K;
  if (selected) {
    const art::Color line = cp.enabled ? p.accent : p.hairline;
    cp.draw([=](art::Canvas& cv) { art::Box(cv, x, y, tw, std::max(2.0, 2 * K), line); });
  } else if (cp.isHot) {
    const art::Color line = p.sub;
    cp.draw([=](art::Canvas& cv) { art::Box(cv, x, y, tw, std::max(1.0, K), line); });
  }
  const double inset = dim::channelFocusInset * K;
  if (cp.focused) cp.focusRing(inset, inset, cp.W - 2 * inset, cp.H - 2 * inset);
  cp.textOn(cp.f.label, std::move(t), col, x, cp.halfH);
}

void drawEyebrow(controlPaint& cp) {
  // A tone without a case below keeps this zero alpha, and the test at the end then leaves the
  // text out.
  art::Color col{0, 0, 0, 0};
  switch (cp.u.v.tone) {
    case toneAccent: col = cp.p.accent; break;
    case toneWarn: col = cp.p.warn; break;
    case toneBad: col = cp.p.bad; break;
  }
  // Side and top are rounded separately to whole pixels, so the square's edges fall on pixel
  // boundaries.
  const int side = roundHalfAway(dim::toneSquare * cp.K);
  const int top = roundHalfAway(cp.halfH - dim::toneSquare / 2 * cp.K);
  cp.draw([=](art::Canvas& cv) { art::Box(cv, 0, top, side, side, col); });
  // GDI has no transparent text colour: text in the transparent colour is not drawn.
  if (col.A > 0) cp.textOn(cp.f.label, upperCase(cp.c.name), col, cp.u.px(dim::eyebrowTextX), cp.halfH);
}

// The headline, the detail and the code line: the bound text in a box the size of the control.
void drawTextBox(controlPaint& cp) {
  const int kind = cp.c.kind;
  const font& fn = kind == kindHeadline ? cp.f.headline : kind == kindDetail ? cp.f.body : cp.f.mono;
  const art::Color col = kind == kindHeadline ? cp.p.text : kind == kindDetail ? cp.p.sub : cp.p.dim;
  // The headline stays on one line and the other two kinds wrap. DT_NOPREFIX makes an ampersand in
  // the text appear as itself instead of underlining the next letter, and DT_EDITCONTROL drops a
  // last line that fits only partly.
  const UINT flags = kind == kindHeadline
                         ? DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS
                         : DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL | DT_END_ELLIPSIS;
  const int W = cp.W, H = cp.H;
  // Goes straight into texts because GDI does the wrapping here and no single baseline exists. The
  // box is the whole control, so paint considers all of it for shading, however short the text.
  cp.texts.push_back({col, pixelBox{0, 0, W, H}, cp.c.name, [fn, t = cp.c.name, col, W, H, flags](HDC dc) {
                        textBox(dc, fn, t, col, RECT{0, 0, W, H}, flags);
                      }});
}

void drawPrimary(controlPaint& cp) {
  const double K = cp.K;
  const palette& p = cp.p;
  const int J = cp.u.px(dim::plateInset);
  const int pw = cp.W - 2 * J, ph = cp.H - 2 * J;
  const bool outline = cp.u.v.outline;
  const bool enabled = cp.enabled, hot = cp.isHot, pressed = cp.pressed, focused = cp.focused;
  // The label, the chevron and the high contrast outline share this colour. A filled plate keeps
  // its label colour on hover; only the outlined one changes.
  const art::Color col = !enabled ? p.disabled : !outline ? p.onAccent : hot ? p.text : p.accent;
  if (!cp.u.contrast) {
    cp.draw([=](art::Canvas& cv) {
      art::Plate(cv, hot, pressed, focused, !enabled, outline, J, J, pw, ph, K);
    });
  } else {
    // Plain rectangles: filled when enabled and not outlined, a ring otherwise, and the focus
    // as a second ring outside.
    const bool filled = enabled && !outline;
    const art::Color accent = p.accent, text = p.text;
    // The gap is smaller than the plate's inset, so the outer ring stays inside the control: at K
    // = 1 the plate starts at 12 and the ring at 8.
    const double gap = dim::contrastFocusGap * K;
    cp.draw([=](art::Canvas& cv) {
      if (filled) {
        art::Box(cv, J, J, pw, ph, accent);
      } else {
        art::Ring(cv, J, J, pw, ph, 0, std::max(1.0, K), col);
      }
      if (focused) {
        art::Ring(cv, J - gap, J - gap, pw + 2 * gap, ph + 2 * gap, 0, std::max(2.0, 2 * K), text);
      }
    });
  }
  const int e = hasChevron(cp.c.cmd.action) ? cp.u.px(dim::chevronRoom) : 0;
  // The label gives up the chevron's room before it is fitted: a control 200 wide at K = 1 has a
  // plate of 176, which leaves 176 - 64 - 22 = 90 for the text.
  const std::string t = fitText(gdiMetrics(cp.u), fontRole::button,
                                drawnLabel(cp.c.cmd.label, cp.c.cmd.version),
                                pw - cp.u.px(dim::plateTextRoom) - e);
  const int tw = cp.u.measure(cp.f.button, t);
  // Label and chevron are centred as one group. With pw 176, tw 60, e 22 and J 12 the text starts
  // at 94 / 2 + 12 = 59, and the chevron's x is 59 + 60 + 13 = 132.
  const int tx = static_cast<int>(std::trunc((pw - (tw + e)) / 2.0 + J));
  if (e > 0) {
    const double x = tw + tx + cp.u.px(dim::chevronGap), y = ph / 2.0 + J;
    cp.draw([=](art::Canvas& cv) { art::Chevron(cv, x, y, dim::chevronSize * K, K, col); });
  }
  cp.textOn(cp.f.button, t, col, tx, J + ph / 2.0);
}

// The secondary button and the links.
void drawLink(controlPaint& cp) {
  const double K = cp.K;
  const palette& p = cp.p;
  // Layout gives a label no more room than is left before the right edge. The room is the
  // width less px(14), as layout added it: 2 * px(7) is a pixel more at 144 DPI (2 * 11
  // against 21), which cut every label that fits.
  const std::string t = fitText(gdiMetrics(cp.u), fontRole::label,
                                drawnLabel(cp.c.cmd.label, cp.c.cmd.version),
                                cp.W - cp.u.px(2 * dim::linkTextX));
  const int tw = cp.u.measure(cp.f.label, t);
  const int x = cp.u.px(dim::linkTextX);
  // Pressed comes before hover, since a button held under the pointer is usually both.
  const art::Color col = !cp.enabled ? p.disabled : cp.pressed ? p.accent : cp.isHot ? p.text : p.sub;
  if (cp.isHot) {
    const double y = cp.f.label.cap / 2 + cp.halfH + dim::linkUnderline * K;
    const art::Color line = p.accent;
    cp.draw([=](art::Canvas& cv) { art::Box(cv, x, y, tw, std::max(1.0, K), line); });
  }
  if (cp.focused) cp.focusRing(K, K, cp.W - 2 * K, cp.H - 2 * K);
  cp.textOn(cp.f.label, t, col, x, cp.halfH);
}

// The phase and the amount on one line, and the track below them.
void drawProgress(controlPaint& cp) {
  const double K = cp.K;
  const progressView& pr = cp.u.v.progress;
  const int inset = static_cast<int>(std::trunc(dim::trackInset * K));
  cp.textOn(cp.f.small_, upperCase(pr.phase), cp.p.accent, inset, dim::phaseLine * K);
  if (!pr.amount.empty()) {
    const int aw = cp.u.measure(cp.f.mono, pr.amount);
    // On the phase text's baseline, ending inset from the right edge.
    cp.textBase(cp.f.mono, pr.amount, cp.p.text, cp.W - inset - aw,
                roundHalfAway(dim::phaseLine * K + cp.f.small_.cap / 2));
  }
  // paintTrackFrame computes the same x, width and line height for the animation's frames. Change
  // them in both places, or the track jumps between a full paint and a frame.
  const double x = dim::trackInset * K, width = cp.W - 2 * dim::trackInset * K;
  const double fraction = pr.fraction;
  if (!cp.u.contrast) {
    const bool quiet = cp.u.still;
    const double animPhase = cp.u.phase;
    cp.draw([=](art::Canvas& cv) {
      art::Track(cv, quiet, x, dim::trackY * K, width, K, fraction, animPhase);
    });
  } else {
    // The line alone, and over it a bar as long as the fraction when there is one.
    const art::Color line = cp.p.text, bar = cp.p.accent;
    cp.draw([=](art::Canvas& cv) {
      art::Box(cv, x, dim::trackY * K, width, std::max(1.0, K), line);
      // A negative fraction means the length is unknown, so only the line shows. One above 1 is
      // cut to the full width; 0.5 of a width of 284 gives a bar of 142.
      if (fraction >= 0) {
        art::Box(cv, x, dim::contrastBarY * K, std::min(1.0, fraction) * width,
                 std::max(dim::contrastBar, dim::contrastBar * K), bar);
      }
    });
  }
}

}  // namespace

// Only collects; nothing reaches the canvas here. paint must call it before shading, which needs
// the boxes of the collected texts.
void drawKind(controlPaint& cp) {
  switch (cp.c.kind) {
    case kindWordmark: drawWordmark(cp); break;
    case kindLabel: drawChannelCaption(cp); break;
    case kindChannel: drawChannel(cp); break;
    case kindEyebrow: drawEyebrow(cp); break;
    case kindHeadline:
    case kindDetail:
    case kindCode: drawTextBox(cp); break;
    case kindPrimary: drawPrimary(cp); break;
    case kindSecondary:
    case kindTool: drawLink(cp); break;
    case kindProgress: drawProgress(cp); break;
    default: break;
  }
}

}  // namespace sk::launcher
