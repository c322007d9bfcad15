#include "launcher/art/ornaments.h"

#include <algorithm>
#include <cmath>

namespace sk::art {

namespace {

// 2 - sqrt 2: moving a chamfered edge out by o moves its 45-degree cut out by this times o.
constexpr double kCutGrowth = 0.585786437626905;

}  // namespace

namespace {

double smooth01(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return (3 - 2 * t) * t * t;
}

// The plate's glow, faded to nothing at the canvas edge: over the room between the plate and
// each side of the canvas the light falls smoothly to 0, so a halo wider than that room ends
// softly instead of in a straight cut at the control's border.
Mask haloMask(const Canvas& canvas, const Path& plate, double x, double y, double w, double h,
              double radius) {
  const auto pad = static_cast<std::int64_t>(std::ceil(3 * radius)) + 1;
  Mask m = plate.Rasterize(canvas.W, canvas.H, pad);
  m.Blur(radius);
  const double left = x, top = y, right = static_cast<double>(canvas.W) - (x + w),
               bottom = static_cast<double>(canvas.H) - (y + h);
  // The fraction of the room covered by a pixel that lies n whole pixels in from the edge:
  // 0 for the outermost pixels.
  const auto ramp = [](double n, double room) { return room <= 0 ? 1.0 : smooth01(n / room); };
  for (std::int64_t i = 0; i < m.H; ++i) {
    const auto row = static_cast<double>(m.Y + i);
    const double fy = ramp(row, top) * ramp(static_cast<double>(canvas.H) - 1 - row, bottom);
    for (std::int64_t j = 0; j < m.W; ++j) {
      const auto col = static_cast<double>(m.X + j);
      const double f = fy * ramp(col, left) * ramp(static_cast<double>(canvas.W) - 1 - col, right);
      m.A[static_cast<std::size_t>(i * m.W + j)] *= static_cast<float>(f);
    }
  }
  return m;
}

}  // namespace

void Plate(Canvas& canvas, bool hot, bool pressed, bool focused, bool disabled, bool outline,
           double x, double y, double w, double h, double k) {
  const double cut = 11 * k, lw = std::max(1.0, k);
  Path P;
  P.Add(Chamfer(x, y, w, h, cut));
  Path rim;
  if (disabled) {
    canvas.FillPath(P, Solid(Rgb(0x0a1117).Alpha(0.9)));
    rim.ChamferRing(x, y, w, h, cut, lw);
    canvas.FillPath(rim, Solid(Steel));
  } else if (outline) {
    canvas.FillPath(P, Solid(Cyan.Alpha(pressed ? 0.2 : hot ? 0.12 : 0.05)));
    rim.ChamferRing(x, y, w, h, cut, lw);
    canvas.FillPath(rim, Solid(Cyan.Alpha(hot ? 1 : 0.72)));
  } else {
    if (hot) canvas.Glow(haloMask(canvas, P, x, y, w, h, 10 * k), Solid(Cyan), 0.38);
    Color topColor = Rgb(0x78f6ff), bottomColor = Rgb(0x3ed3e3);
    if (pressed) {
      topColor = Rgb(0x33b9c7);
      bottomColor = Rgb(0x2aa3b1);
    } else if (hot) {
      topColor = Rgb(0xa8faff);
      bottomColor = Rgb(0x5ff3ff);
    }
    canvas.FillPath(P, Linear(0, y, 0, y + h, topColor, bottomColor));
    Path highlight;
    highlight.Rect(x + cut, y, w - cut, lw);
    canvas.FillPath(highlight, Solid(White.Alpha(0.55)));
  }
  if (focused) FocusRing(canvas, x, y, w, h, cut, k);
}

void FocusRing(Canvas& canvas, double x, double y, double w, double h, double cut, double k) {
  const double t = std::max(1.5, 1.5 * k), o = 4 * k;
  Ring(canvas, x - o, y - o, w + 2 * o, h + 2 * o, cut + kCutGrowth * o, t, Ice);
}

void Ring(Canvas& canvas, double x, double y, double w, double h, double cut, double t, Color col) {
  Path p;
  p.ChamferRing(x, y, w, h, cut, t);
  canvas.FillPath(p, Solid(col));
}

void Box(Canvas& canvas, double x, double y, double w, double h, Color col) {
  Path p;
  p.Rect(x, y, w, h);
  canvas.FillPath(p, Solid(col));
}

void Chevron(Canvas& canvas, double x, double y, double size, double k, Color col) {
  const double t = std::max(1.2, 1.6 * k), s = 0.5 * size;
  Path p;
  p.Line(x, y - s, x + s, y, t, 0.5 * t);
  p.Line(x + s, y, x, y + s, t, 0.5 * t);
  canvas.FillPath(p, Solid(col));
}

void Track(Canvas& canvas, bool still, double x, double y, double w, double k, double fraction,
           double phase) {
  const double th = std::max(2.0, 2 * k);
  Path groove;
  groove.Rect(x, y, w, th);
  canvas.FillPath(groove, Solid(Steel));

  double head = 0;
  if (fraction >= 0) {
    head = x + std::min(1.0, fraction) * w;
    Path bar;
    bar.Rect(x, y, head - x, th);
    canvas.FillPath(bar, Solid(Cyan));
  } else {
    const double seg = 0.3 * w;
    head = still ? x + 0.65 * w : (x - 0.05 * w) + (1.1 * w + seg) * phase;
    const double lo = std::max(x, head - seg), hi = std::min(x + w, head);
    if (lo >= hi) return;
    Path tail;
    tail.Rect(lo, y, hi - lo, th);
    canvas.FillPath(tail, Linear(head - seg, 0, head, 0, Cyan.Alpha(0), Cyan));
    // Past the track's end the tail slides out clamped to the track; the head is not drawn,
    // as it would stand outside the track.
    if (head > x + w) return;
  }
  Path dot;
  dot.Ellipse(head, y + 0.5 * th, 1.1 * th, 1.1 * th);
  canvas.GlowPath(dot, Solid(Cyan), 5 * k, 0.9);
  canvas.FillPath(dot, Solid(White));
}

}  // namespace sk::art
