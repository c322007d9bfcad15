#pragma once
// Software drawing: straight colours, a premultiplied floating-point canvas, polygon paths,
// an exact-area anti-aliased scan converter, a box-blur glow and the two stock brushes.
//
// Coordinates are device pixels: x to the right, y downward, origin at the top-left corner;
// pixel (i, j) covers the square (i, j)..(i + 1, j + 1) and its centre is (i + 0.5, j + 0.5).
// Nothing here reports errors: degenerate input draws nothing. Pure and portable; no state
// besides the constant colour table below.
#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sk::art {

// A straight (not premultiplied) colour. Nothing clamps the channels; users clamp where a
// bounded value is needed.
struct Color {
  float R = 0, G = 0, B = 0, A = 0;

  // The colour with A replaced by float(k) * A.
  constexpr Color Alpha(double k) const { return {R, G, B, static_cast<float>(k) * A}; }
  // The Windows colour value red | green << 8 | blue << 16; alpha plays no part.
  std::uint32_t COLORREF() const;
  // "#rrggbbaa" from the clamped channels, for diagnostics.
  std::string hex() const;

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// 0xRRGGBB to an opaque colour; each channel is byte / 255 in 32-bit floats.
constexpr Color Rgb(std::uint32_t v) {
  return {static_cast<float>((v >> 16) & 255) / 255.0f, static_cast<float>((v >> 8) & 255) / 255.0f,
          static_cast<float>(v & 255) / 255.0f, 1.0f};
}

// a + (b - a) * t per channel, t converted to a 32-bit float once and not clamped.
constexpr Color Mix(Color a, Color b, double t) {
  const auto f = static_cast<float>(t);
  return {a.R + (b.R - a.R) * f, a.G + (b.G - a.G) * f, a.B + (b.B - a.B) * f,
          a.A + (b.A - a.A) * f};
}

// The colour table. Constant, so it is complete before any drawing starts.
inline constexpr Color Night = Rgb(0x03050a);
inline constexpr Color Deep = Rgb(0x0b1a22);
inline constexpr Color Ice = Rgb(0xe6fbff);
inline constexpr Color Mist = Rgb(0x8fa6b1);
inline constexpr Color Slate = Rgb(0x6d8a96);
inline constexpr Color Steel = Rgb(0x243640);
inline constexpr Color Cyan = Rgb(0x5ff3ff);
inline constexpr Color Haze = Rgb(0xc8f5ff);
inline constexpr Color Amber = Rgb(0xffa030);
inline constexpr Color Ember = Rgb(0xff3b4a);
inline constexpr Color White = Rgb(0xffffff);
// Derived colours of the brand mark.
inline constexpr Color markArm = Mix(Night, Cyan, 0.55);
inline constexpr Color markFoot = Mix(Night, Cyan, 0.72);
inline constexpr Color markTip = Mix(Cyan, White, 0.5);
inline constexpr Color markCrease = Mix(Cyan, White, 0.12).Alpha(0.9);
inline constexpr Color markHead = Mix(Cyan, White, 0.86);

// The 4x4 ordered-dither matrix, row by row; row = y mod 4, column = x mod 4.
inline constexpr std::array<float, 16> bayer = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// v clamped to [0, 1]; NaN gives 0.
float clamp32(float v);
// The dithered conversion of one channel value at pixel (x, y) to a byte.
std::uint8_t quant(float v, std::int64_t x, std::int64_t y);

struct Point {
  double X = 0, Y = 0;
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

// A brush gives the straight colour at a canvas point; compositing calls it once per covered
// pixel, with the pixel's centre. Brushes are plain callables so that the call inlines into
// the compositing loop.
template <class B>
concept Brush = requires(const B& b, double x, double y) {
  { b(x, y) } -> std::convertible_to<Color>;
};

// Brushes may declare rowConstant(): true when their colour does not depend on x, which lets
// compositing evaluate them once per row instead of once per pixel, with the same result.
struct SolidBrush {
  Color c;
  Color operator()(double, double) const { return c; }
  bool rowConstant() const { return true; }
};

// A gradient from c0 at (x0, y0) to c1 at (x1, y1), constant beyond either end.
struct LinearBrush {
  double x0, y0, dx, dy, L;
  Color c0, c1;
  Color operator()(double x, double y) const {
    double t = 0;
    if (L > 0) {
      t = ((x - x0) * dx + (y - y0) * dy) / L;
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
    }
    return Mix(c0, c1, t);
  }
  // With dx = 0 the x term is a signed zero, which adds nothing to the y term.
  bool rowConstant() const { return dx == 0; }
};

inline SolidBrush Solid(Color c) { return {c}; }
inline LinearBrush Linear(double x0, double y0, double x1, double y1, Color c0, Color c1) {
  const double dx = x1 - x0, dy = y1 - y0;
  return {x0, y0, dx, dy, dx * dx + dy * dy, c0, c1};
}

// Coverage (0..1) of a rectangle of a canvas: pixel (j, i) of the mask lies on canvas pixel
// (X + j, Y + i). The rectangle lies inside the canvas the mask was made for. An empty mask
// has W = H = 0 and no coverage.
struct Mask {
  std::int64_t X = 0, Y = 0, W = 0, H = 0;
  std::vector<float> A;

  // Three horizontal and vertical box passes of radius round(r) (half away from zero): an
  // approximate Gaussian whose light spreads at most 3 * round(r) pixels. The rectangle
  // stays; light leaving it is lost. Radii below 0.5 change nothing.
  void Blur(double r);
};

// Six points of a rectangle with its top-left and bottom-right corners cut at 45 degrees with
// legs of c, limited to half the shorter side.
std::array<Point, 6> Chamfer(double x, double y, double w, double h, double c);

// Closed polygons. Outer contours are stored clockwise on screen (positive signed area), holes
// counter-clockwise; the scan converter sums signed edges, so holes cancel and outer contours
// merge. Contours are copied in and never removed.
class Path {
 public:
  // Appends an outer contour; lists of fewer than three points are ignored.
  void Add(std::span<const Point> points);
  // Appends a hole; lists of fewer than three points are ignored.
  void Hole(std::span<const Point> points);
  void Rect(double x, double y, double w, double h);
  // A segment of the given width, extended by ext beyond both ends (width / 2: square caps).
  // A zero-length segment adds nothing.
  void Line(double x0, double y0, double x1, double y1, double width, double ext);
  // The band between Chamfer(x, y, w, h, c) and the same shape shrunk by t on every side.
  void ChamferRing(double x, double y, double w, double h, double c, double t);
  // A polygon of 24 to 160 vertices, more for larger radii.
  void Ellipse(double cx, double cy, double rx, double ry);

  // Anti-aliased coverage for a canvas of w x h pixels: the bounding box of all points grown by
  // pad pixels and clipped to the canvas. Coverage is |winding area| clamped to 1.
  Mask Rasterize(std::int64_t w, std::int64_t h, std::int64_t pad) const;

  const std::vector<std::vector<Point>>& contours() const { return contours_; }

 private:
  void add(std::span<const Point> points, bool positive);
  std::vector<std::vector<Point>> contours_;
};

// Twice the signed area of a closed polygon, summed in index order; > 0 is clockwise on screen.
double area(std::span<const Point> points);

// W x H pixels, 4 bytes each in R, G, B, A order with straight alpha, rows of exactly 4 * W
// bytes from the top.
struct RgbaImage {
  std::int64_t W = 0, H = 0;
  std::vector<std::uint8_t> Pix;
};

// The drawing surface: premultiplied R, G, B, A floats, row by row from the top. Glow can raise
// the colour channels above 1 and above A; they are clamped only on conversion to bytes.
struct Canvas {
  std::int64_t W = 0, H = 0;
  std::vector<float> Pix;

  // Source-over of the brush through the mask.
  template <Brush B>
  void Fill(const Mask& m, const B& brush) {
    composite(m, brush, false, 1.0f);
  }
  // Adds the brush's light through the mask, times strength; alpha is unchanged.
  template <Brush B>
  void Glow(const Mask& m, const B& brush, double strength) {
    composite(m, brush, true, static_cast<float>(strength));
  }
  // For every mask pixel with coverage above 0.0001, in rows from the top, left to right:
  // a = col.A * cov * k with col the brush at the pixel centre; then either p.rgb += col.rgb * a
  // (add) or p = p * (1 - a) + (col.rgb, 1) * a.
  template <Brush B>
  void composite(const Mask& m, const B& brush, bool add, float k);

  template <Brush B>
  void FillPath(const Path& p, const B& brush) {
    Fill(p.Rasterize(W, H, 1), brush);
  }
  // The path's coverage, blurred with the radius, added as light with the strength.
  template <Brush B>
  void GlowPath(const Path& p, const B& brush, double radius, double strength) {
    Glow(glowMask(p, radius), brush, strength);
  }

  // Multiplies every pixel by the mask's coverage there, and by 0 outside the mask.
  void Clip(const Mask& m);
  // Writes B, G, R, 255 per pixel (dithered, premultiplied values as they are) into b, which
  // holds at least 4 * W * H bytes: the layout of a top-down 32-bit DIB.
  void PutBGRA(std::span<std::uint8_t> b) const;
  // The canvas with straight alpha: colours divided by alpha and dithered, alpha rounded.
  RgbaImage Image() const;

 private:
  Mask glowMask(const Path& p, double radius) const;
};

// A canvas of w x h pixels filled with the premultiplied fill colour.
Canvas NewCanvas(std::int64_t w, std::int64_t h, Color fill);
// A canvas from w x h pixels in B, G, R, X order (at least 4 * w * h bytes); alpha 1.
Canvas FromBGRA(std::span<const std::uint8_t> b, std::int64_t w, std::int64_t h);

namespace internal {

template <class B>
bool rowConstant(const B& brush) {
  if constexpr (requires { brush.rowConstant(); }) {
    return brush.rowConstant();
  } else {
    return false;
  }
}

// One mask row with one colour. Channel 3 of col is 1 for normal compositing (p.A becomes
// p.A * (1 - a) + a) and 0 for additive (p.A + 0 * a is p.A), so the four channels share one
// expression; skipped pixels are stored unchanged, which keeps the loop free of branches.
inline void compositeRow(float* p, const float* cov, std::int64_t n, const float (&col)[4],
                         float colA, float k, bool add) {
  if (add) {
    for (std::int64_t j = 0; j < n; ++j, p += 4) {
      const float c = cov[j];
      const float a = colA * c * k;
      const bool on = !(c <= 0.0001f);
      for (int ch = 0; ch < 4; ++ch) p[ch] = on ? p[ch] + col[ch] * a : p[ch];
    }
  } else {
    for (std::int64_t j = 0; j < n; ++j, p += 4) {
      const float c = cov[j];
      const float a = colA * c * k;
      const float keep = 1 - a;
      const bool on = !(c <= 0.0001f);
      for (int ch = 0; ch < 4; ++ch) p[ch] = on ? p[ch] * keep + col[ch] * a : p[ch];
    }
  }
}

}  // namespace internal

template <Brush B>
void Canvas::composite(const Mask& m, const B& brush, bool add, float k) {
  const bool perRow = internal::rowConstant(brush);
  for (std::int64_t i = 0; i < m.H; ++i) {
    const float* cov = m.A.data() + i * m.W;
    float* p = Pix.data() + 4 * ((m.Y + i) * W + m.X);
    const double y = static_cast<double>(m.Y + i) + 0.5;
    if (perRow) {
      const Color col = brush(static_cast<double>(m.X) + 0.5, y);
      const float rgba[4] = {col.R, col.G, col.B, add ? 0.0f : 1.0f};
      internal::compositeRow(p, cov, m.W, rgba, col.A, k, add);
      continue;
    }
    for (std::int64_t j = 0; j < m.W; ++j, p += 4) {
      const float c = cov[j];
      if (c <= 0.0001f) continue;
      const Color col = brush(static_cast<double>(m.X + j) + 0.5, y);
      const float a = col.A * c * k;
      if (add) {
        p[0] += col.R * a;
        p[1] += col.G * a;
        p[2] += col.B * a;
      } else {
        const float keep = 1 - a;
        p[0] = p[0] * keep + col.R * a;
        p[1] = p[1] * keep + col.G * a;
        p[2] = p[2] * keep + col.B * a;
        p[3] = p[3] * keep + a;
      }
    }
  }
}

}  // namespace sk::art
