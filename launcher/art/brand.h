#pragma once
// The brand mark (a light ribbon down a vertical arm into a horizontal foot, a gap, then a
// bright head block) and the application icon built around it.
#include <cstdint>
#include <utility>
#include <vector>

#include "launcher/art/raster.h"

namespace sk::art {

// The laid-out mark in canvas pixels. It fills the square (left, top)..(right, bottom).
struct glyph {
  double left = 0;
  double top = 0;
  double bottom = 0;     // top + size
  double stem = 0;       // stroke thickness
  double footEnd = 0;    // right end of the foot: left + size - head length - gap
  double headStart = 0;  // left edge of the head: left + size - head length
  double right = 0;      // left + size
  double notch = 0;      // the cut at the head's top-right corner
  double size = 0;

  std::vector<Point> arm() const;
  std::vector<Point> foot() const;
  std::vector<Point> head() const;
  std::vector<Point> ribbon() const;  // arm and foot in one outline, for the glow
  std::vector<Point> crease() const;  // a thin band along the foot's cut corner

  // Below 20 pixels the dark gradient ends are lifted and the glow is weaker.
  bool isSmall() const { return size < 20; }
  std::pair<Color, Color> armColors() const;
  std::pair<Color, Color> footColors() const;

  // Draws the mark, with its glow first when glow is set.
  void paint(Canvas& canvas, bool glow) const;
};

// The mark's layout at (x, y) with the given side. With snap, every stroke edge falls on a
// pixel boundary and strokes stay at least 2 pixels, the gap and notch at least 1.
glyph layoutGlyph(bool snap, double x, double y, double size);

// layoutGlyph with snapping, then paint.
void Mark(Canvas& canvas, bool glow, double x, double y, double size);

// Icon proportions for an icon of f pixels.
double tileMargin(double f);
double tileChamfer(double f);
double tileRim(double f);
double tileRimAlpha(double f);

// The mark's layout inside an icon of f pixels: centred, nudged right by 1 % and up by 2 %;
// larger in snapped icons of 24 pixels and less.
glyph iconGlyph(bool snap, double f);

// The application icon, n x n pixels (n > 0): a dark chamfered tile with a cyan rim and the
// glowing mark, transparent outside the tile.
Canvas Icon(std::int64_t n);

}  // namespace sk::art
