#pragma once
// The launcher's background: a perspective floor with a glowing grid under a dark sky, a glow
// and a bright line at the horizon, and light trails standing on the floor like walls.
#include <cstdint>
#include <functional>
#include <vector>

#include "launcher/art/raster.h"

namespace sk::art {

// A light wall along a path on the floor. Point X is the lateral position, Y the depth.
struct Trail {
  std::vector<Point> Points;
  art::Color Color;
  double Height = 0;     // height of the wall, in the units of X
  double Strength = 0;   // overall intensity
  bool Head = false;     // a bright head at the last point
};

// The floor is seen from height 1: with span = canvas height - Horizon, the floor point
// (x, depth z) is drawn at (VanishX + x * span / z, Horizon + span / z), so depth 1 falls on
// the bottom row, and a point h above the floor at row Horizon + span * (1 - h) / z.
struct Scene {
  double Horizon = 0;  // canvas row of the horizon
  double VanishX = 0;  // canvas column of the vanishing point
  double Scale = 1;    // line widths and glow radii are multiples of it
  double Grid = 0;     // opacity of the floor grid
  // Extra opacity of the grid at a canvas point; empty means 1.
  std::function<double(double x, double y)> Fade;
  std::vector<Trail> Trails;  // drawn in order, last

  Point project(const Canvas& canvas, double x, double z) const;
  // Draws sky, floor, horizon glow, grid, horizon line and the trails over the whole canvas.
  void Paint(Canvas& canvas) const;

 private:
  void trail(Canvas& canvas, const Trail& t) const;
};

// (3 - 2t) t^2 with t = (x - e0) / (e1 - e0) clamped to [0, 1].
double smoothstep(double e0, double e1, double x);

// The launcher's scene for a canvas of w x h pixels at scale k.
Scene LauncherScene(std::int64_t w, std::int64_t h, double k);

}  // namespace sk::art
