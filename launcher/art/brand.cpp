/*
 * Computes the brand mark's geometry and paints it, alone or on the icon tile. layoutGlyph fixes
 * every coordinate once; the outline methods only combine those stored values, so neighbouring
 * pieces share exact edges. paint turns the outlines into paths and lays down light first, then
 * opaque fills. Icon builds the tile in the same way and clips the whole canvas last.
 */
#include "launcher/art/brand.h"

#include <algorithm>
#include <cmath>

namespace sk::art {

glyph layoutGlyph(bool snap, double x, double y, double size) {
  double stem = 0.25 * size, gap = 0.08 * size, foot = 0.33 * size, notch = 0.5 * stem;
  if (snap) {
    // The side is rounded before the strokes are derived from it, so all edges stay whole. Size
    // 9.92 becomes 10: stem 3, gap 1, head length 3, notch 1; from x = 3 the foot ends at 9 and
    // the head spans 10 to 13.
    x = std::round(x);
    y = std::round(y);
    size = std::round(size);
    stem = std::max(2.0, std::round(0.25 * size));
    gap = std::max(1.0, std::round(0.08 * size));
    // The head is never narrower than the stem, which is also its height.
    foot = std::max(stem, std::round(0.33 * size));
    notch = std::max(1.0, std::floor(0.5 * stem));
  }
  glyph g;
  g.left = x;
  g.top = y;
  g.bottom = y + size;
  g.stem = stem;
  g.footEnd = x + size - foot - gap;
  g.headStart = x + size - foot;
  g.right = x + size;
  g.notch = notch;
  g.size = size;
  return g;
}

std::vector<Point> glyph::arm() const {
  const double L = left, T = top, B = bottom, S = stem;
  return {{L, T + S}, {L + S, T}, {L + S, B - S}, {L, B - S}};
}

std::vector<Point> glyph::foot() const {
  const double L = left, B = bottom, S = stem, FE = footEnd;
  return {{L, B - S}, {FE, B - S}, {FE, B}, {L + S, B}};
}

std::vector<Point> glyph::head() const {
  const double B = bottom, R = right, S = stem, HS = headStart, N = notch;
  return {{HS, B - S}, {R - N, B - S}, {R, B - S + N}, {R, B}, {HS, B}};
}

std::vector<Point> glyph::ribbon() const {
  const double L = left, T = top, B = bottom, S = stem, FE = footEnd;
  return {{L, T + S}, {L + S, T}, {L + S, B - S}, {FE, B - S}, {FE, B}, {L + S, B}, {L, B - S}};
}

// The band is centred on the diagonal from (left, bottom - stem) to (left + stem, bottom). Moving
// both ends by d along each axis shifts them 0.011 * size at right angles, so the band is 0.022 *
// size thick: 2.2 pixels at size 100.
std::vector<Point> glyph::crease() const {
  const double L = left, B = bottom, S = stem;
  const double d = 0.022 * size * 0.5 / std::sqrt(2.0);
  return {{L + d, B - S - d}, {L + S + d, B - d}, {L + S - d, B + d}, {L - d, B - S + d}};
}

std::pair<Color, Color> glyph::armColors() const {
  if (isSmall()) return {Mix(markArm, Cyan, 0.5), Cyan};
  return {markArm, Cyan};
}

std::pair<Color, Color> glyph::footColors() const {
  if (isSmall()) return {Mix(markFoot, Cyan, 0.5), markTip};
  return {markFoot, markTip};
}

void glyph::paint(Canvas& canvas, bool glow) const {
  Path armPath, footPath, headPath;
  armPath.Add(arm());
  footPath.Add(foot());
  headPath.Add(head());
  // The glow must precede the fills: it adds light inside the strokes too, and the opaque fills
  // then cover that part, leaving only the halo.
  if (glow) {
    const double u = isSmall() ? 0.6 : 1;
    Path ribbonPath;
    ribbonPath.Add(ribbon());
    canvas.GlowPath(ribbonPath, Solid(Cyan), std::max(1.0, 0.07 * size), 0.5 * u);
    canvas.GlowPath(headPath, Solid(Cyan), std::max(1.0, 0.1 * size), u);
  }
  const auto [armTop, armBottom] = armColors();
  canvas.FillPath(armPath, Linear(0, top, 0, bottom - stem, armTop, armBottom));
  const auto [footLeft, footRight] = footColors();
  canvas.FillPath(footPath, Linear(left, 0, footEnd, 0, footLeft, footRight));
  // At size 40 the crease is only 0.88 pixels thick; smaller marks omit it.
  if (size >= 40) {
    Path creasePath;
    creasePath.Add(crease());
    canvas.FillPath(creasePath, Solid(markCrease));
  }
  canvas.FillPath(headPath, Solid(markHead));
}

void Mark(Canvas& canvas, bool glow, double x, double y, double size) {
  layoutGlyph(true, x, y, size).paint(canvas, glow);
}

double tileMargin(double f) { return std::round(0.03 * f); }
double tileChamfer(double f) { return std::round(0.22 * f); }
double tileRim(double f) { return std::max(1.0, std::round(f / 64)); }
double tileRimAlpha(double f) { return f <= 24 ? 0.55 : 0.38; }

glyph iconGlyph(bool snap, double f) {
  double s = 0.58 * f;
  // At f = 16 this gives a side of 9.92 instead of 9.28, which snaps to 10 rather than 9.
  if (snap && f <= 24) s = 0.62 * f;
  const double o = (f - s) * 0.5;
  return layoutGlyph(snap, o + 0.01 * f, o - 0.02 * f, s);
}

Canvas Icon(std::int64_t n) {
  const auto f = static_cast<double>(n);
  const double m = tileMargin(f), c = tileChamfer(f), t = f - 2 * m;
  Canvas canvas = NewCanvas(n, n, Color{});

  Path body;
  // The body fills the full square so that the final clip alone shapes the tile's edge; a
  // chamfered fill here would have its edge coverage applied twice.
  body.Rect(0, 0, f, f);
  canvas.FillPath(body, Linear(0, m, 0, f - m, Deep, Night));

  Path rim;
  rim.ChamferRing(m, m, t, t, c, tileRim(f));
  canvas.FillPath(rim, Solid(Cyan.Alpha(tileRimAlpha(f))));

  iconGlyph(true, f).paint(canvas, true);

  // Cut everything, the glow included, to the anti-aliased tile.
  Path tile;
  tile.Add(Chamfer(m, m, t, t, c));
  canvas.Clip(tile.Rasterize(n, n, 0));
  return canvas;
}

}  // namespace sk::art
