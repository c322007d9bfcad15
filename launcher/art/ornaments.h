#pragma once
// Shapes of the owner-drawn controls, painted over a copy of the window background. Every
// size derives from the window's scale factor k.
#include "launcher/art/raster.h"

namespace sk::art {

// A button plate with the two-corner chamfer (cut 11k), in the first style that applies:
// disabled, outline, or the filled primary style (with a halo when hot). A focus ring is added
// in every style when focused.
void Plate(Canvas& canvas, bool hot, bool pressed, bool focused, bool disabled, bool outline,
           double x, double y, double w, double h, double k);
// The keyboard focus outline, 4k outside a plate of that size and cut.
void FocusRing(Canvas& canvas, double x, double y, double w, double h, double cut, double k);
// A chamfered outline band of thickness t; cut 0 gives a plain rectangular outline.
void Ring(Canvas& canvas, double x, double y, double w, double h, double cut, double t, Color col);
void Box(Canvas& canvas, double x, double y, double w, double h, Color col);
// A right-pointing chevron with its point at (x + size / 2, y).
void Chevron(Canvas& canvas, double x, double y, double size, double k, Color col);
// A progress track from x to x + w at row y: a bar up to the fraction when it is >= 0, else a
// comet whose position follows phase (0..1), standing at its phase-0.5 place when still.
void Track(Canvas& canvas, bool still, double x, double y, double w, double k, double fraction,
           double phase);

}  // namespace sk::art
