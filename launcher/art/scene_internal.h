#pragma once
// The scene's own brushes, shared by scene.cpp and its tests.
#include "launcher/art/raster.h"
#include "launcher/art/scene.h"

namespace sk::art::internal {

// The grid's colour: Cyan, fading out towards the horizon row and by the scene's Fade.
struct GridBrush {
  const Scene* scene;
  double span;
  Color operator()(double x, double y) const;
};

// The horizon line's colour: Haze, brightest at the vanishing point.
struct HorizonBrush {
  double vanishX;
  double width;
  Color operator()(double x, double y) const;
};

}  // namespace sk::art::internal
