#pragma once
// How legible a text is over what lies under it: relative luminance and contrast ratio of
// sRGB colours, and the darkening of a backdrop that a light text needs to stay legible where
// the scene behind it is bright. Portable, so that it is tested natively.
#include "launcher/art/raster.h"

namespace sk::launcher {

// Relative luminance (0..1) of an sRGB colour with components 0..1 (clamped).
double luminance(float r, float g, float b);
double luminance(const art::Color& c);
// (lighter + 0.05) / (darker + 0.05): 1 for equal luminances, 21 for black and white.
double contrastRatio(double a, double b);

// The contrast every text of the window keeps with each pixel under it.
inline constexpr double kLegibleContrast = 4.5;

// A rectangle of canvas pixels, x0 <= x < x1, y0 <= y < y1.
struct pixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Darkens the canvas (opaque) under a text of luminance textLum that stands in `text`, so that
// every pixel of the box has at least `ratio` contrast with it: the box grown by `pad` takes
// the whole darkening, which fades out over `feather` more pixels. Nothing changes where the
// contrast already holds, nor under a text too dark for any backdrop to reach the ratio.
// Returns the factor the colours were scaled by at full strength (1 when nothing changed).
double darkenUnder(art::Canvas& c, pixelBox text, double textLum, double ratio, int pad,
                   int feather);

}  // namespace sk::launcher
