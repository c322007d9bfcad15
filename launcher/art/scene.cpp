/*
 * Paints the launcher's background back to front, so each layer covers the ones before it.
 * LauncherScene turns a canvas size into a Scene, and Paint derives every shape from its Horizon,
 * VanishX and Scale. Floor points go through project, and GridBrush and HorizonBrush then vary the
 * colour from point to point. Horizon, VanishX and Fade are in canvas pixels, so a scene fits only
 * the canvas size it was made for.
 */
#include "launcher/art/scene.h"

#include <algorithm>
#include <cmath>

#include "launcher/art/scene_internal.h"

namespace sk::art {

namespace internal {

Color GridBrush::operator()(double x, double y) const {
  // t runs from 0 at the horizon to 1 on the bottom row. At t = 0.2 the ramp gives about 0.47 and
  // the linear factor 0.52, so Grid = 0.17 ends up as an alpha near 0.042 before Fade.
  const double t = (y - scene->Horizon) / span;
  const double f = scene->Fade ? scene->Fade(x, y) : 1;
  const double a = (0.4 + 0.6 * t) * (smoothstep(0.015, 0.4, t) * scene->Grid) * f;
  return Cyan.Alpha(a);
}

Color HorizonBrush::operator()(double x, double) const {
  const double d = (x - vanishX) / (0.34 * width);
  return Haze.Alpha(0.38 * std::exp(-(d * d)));
}

}  // namespace internal

double smoothstep(double e0, double e1, double x) {
  // e0 and e1 must differ, or this divides by zero.
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return (3 - 2 * t) * (t * t);
}

Point Scene::project(const Canvas& canvas, double x, double z) const {
  // z must be above 0. Depths below 1 land under the canvas: z = 0.5 gives Horizon + 2 * span.
  const double span = static_cast<double>(canvas.H) - Horizon;
  return {VanishX + x * span / z, Horizon + span / z};
}

void Scene::Paint(Canvas& canvas) const {
  const auto W = static_cast<double>(canvas.W), H = static_cast<double>(canvas.H);
  const double hz = Horizon, span = H - hz, k = Scale;

  Path sky;
  sky.Rect(0, 0, W, hz);
  canvas.FillPath(sky, Linear(0, 0.25 * hz, 0, hz, Night, Rgb(0x06101a)));

  Path floor;
  floor.Rect(0, hz, W, span);
  canvas.FillPath(floor, Linear(0, hz, 0, H, Rgb(0x050c13), Night));

  Path glow;
  glow.Ellipse(VanishX, hz, 0.4 * W, 12 * k);
  canvas.GlowPath(glow, Solid(Cyan), 24 * k, 0.13);

  // One path for all grid lines: crossings are not brighter, coverage is clamped.
  const double lw = std::max(1.0, k);
  Path grid;
  for (int i = -32; i <= 32; ++i) {
    const double x = 0.5 * i;
    // The near end lies below the bottom row, so no line stops in view. The far end has t = 1/80 =
    // 0.0125, under the brush's 0.015 threshold, so it is already invisible.
    const Point a = project(canvas, x, 0.5), b = project(canvas, x, 80);
    grid.Line(a.X, a.Y, b.X, b.Y, lw, 0);
  }
  for (double z = 1; z < 40; z += 0.5) {
    const double y = hz + span / z;
    grid.Line(0, y, W, y, lw, 0);
  }
  canvas.FillPath(grid, internal::GridBrush{this, span});

  Path line;
  line.Rect(0, hz - 0.5 * lw, W, lw);
  canvas.FillPath(line, internal::HorizonBrush{VanishX, W});

  for (const Trail& t : Trails) trail(canvas, t);
}

void Scene::trail(Canvas& canvas, const Trail& T) const {
  const double k = Scale, s = T.Strength;
  const Color C = T.Color;
  const double hz = Horizon, span = static_cast<double>(canvas.H) - hz;
  const double lw = std::max(1.0, 1.3 * k);

  Path wall, reflection, top, base;
  // Written as i + 1 < size because size - 1 would wrap around for an empty trail.
  for (std::size_t i = 0; i + 1 < T.Points.size(); ++i) {
    const Point p0 = T.Points[i], p1 = T.Points[i + 1];
    const Point B0 = project(canvas, p0.X, p0.Y), B1 = project(canvas, p1.X, p1.Y);
    // Same depth as the base, hence the same column. With Height 0.13 at depth 2.6 the base is
    // 0.385 * span below the horizon and the top 0.335 * span.
    const Point T0 = {B0.X, hz + span * (1 - T.Height) / p0.Y};
    const Point T1 = {B1.X, hz + span * (1 - T.Height) / p1.Y};
    // The reflection reaches below the base by 85% of the wall's drawn height.
    const double R0 = B0.Y + 0.85 * (B0.Y - T0.Y), R1 = B1.Y + 0.85 * (B1.Y - T1.Y);
    const Point wallPts[] = {B0, B1, T1, T0};
    wall.Add(wallPts);
    const Point reflectionPts[] = {B0, B1, {B1.X, R1}, {B0.X, R0}};
    reflection.Add(reflectionPts);
    top.Line(T0.X, T0.Y, T1.X, T1.Y, lw, 0.5 * lw);
    base.Line(B0.X, B0.Y, B1.X, B1.Y, 0.8 * lw, 0.5 * lw);
  }
  canvas.GlowPath(reflection, Solid(C), 2.5 * k, 0.1 * s);
  canvas.GlowPath(wall, Solid(C), 9 * k, 0.42 * s);
  canvas.FillPath(wall, Solid(C.Alpha(0.3 * s)));
  canvas.FillPath(base, Solid(C.Alpha(0.75 * s)));
  canvas.GlowPath(top, Solid(C), 2.2 * k, 0.9 * s);
  canvas.FillPath(top, Solid(Mix(C, White, 0.55).Alpha(s)));

  // A single point draws no wall but still gets a head, at half the wall's height.
  if (T.Head && !T.Points.empty()) {
    const Point pL = T.Points.back();
    Path head;
    head.Ellipse(VanishX + pL.X * span / pL.Y, hz + span * (1 - 0.5 * T.Height) / pL.Y, 2.4 * k,
                 2.4 * k);
    canvas.GlowPath(head, Solid(C), 10 * k, 1.1 * s);
    canvas.FillPath(head, Solid(Mix(C, White, 0.8).Alpha(s)));
  }
}

// Fade copies fw, because the returned scene outlives this call.
Scene LauncherScene(std::int64_t w, std::int64_t h, double k) {
  const auto fw = static_cast<double>(w), fh = static_cast<double>(h);
  Scene s;
  s.Horizon = 0.58 * fh;
  s.VanishX = 0.735 * fw;
  s.Scale = k;
  s.Grid = 0.17;
  // The grid stays faint on the left, where the text stands.
  s.Fade = [fw](double x, double) { return smoothstep(0.36 * fw, 0.78 * fw, x) * 0.84 + 0.16; };
  s.Trails = {
      {{{-0.42, 0.55}, {-0.42, 2.6}, {1.55, 2.6}}, Cyan, 0.13, 1, true},
      {{{0.9, 9}, {4.6, 9}}, Amber, 0.13, 0.6, true},
  };
  return s;
}

}  // namespace sk::art
