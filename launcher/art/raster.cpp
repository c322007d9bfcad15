#include "launcher/art/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sk::art {

float clamp32(float v) {
  // NaN gives 0 too: it would otherwise reach an integer conversion.
  return v > 1 ? 1 : (v > 0 ? v : 0);
}

namespace {

// A channel clamped to [0, 1], times 255, rounded half away from zero.
std::uint32_t roundedByte(float v) {
  return static_cast<std::uint32_t>(std::round(static_cast<double>(clamp32(v)) * 255));
}

}  // namespace

std::uint32_t Color::COLORREF() const {
  return roundedByte(R) | roundedByte(G) << 8 | roundedByte(B) << 16;
}

std::string Color::hex() const {
  char text[10];
  std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", roundedByte(R), roundedByte(G),
                roundedByte(B), roundedByte(A));
  return text;
}

namespace {

// The dither offset of a pixel: -0.46875 to +0.46875 in steps of 0.0625.
float ditherAt(std::int64_t x, std::int64_t y) {
  return (bayer[static_cast<std::size_t>((y & 3) * 4 + (x & 3))] + 0.5f) * 0.0625f - 0.5f;
}

// u lies in [0.03125, 255.97]: truncation is the floor, and it is always a byte.
std::uint8_t toByte(float v, float d) {
  const float u = clamp32(v) * 255 + 0.5f + d;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(u));
}

}  // namespace

std::uint8_t quant(float v, std::int64_t x, std::int64_t y) { return toByte(v, ditherAt(x, y)); }

// ---- canvas ----

namespace {

// The channels of one pixel, repeated: lets a vector be built from the pattern in one pass.
// Canvases are large, and zeroing them before filling would write every byte twice.
struct PixelPattern {
  using iterator_category = std::forward_iterator_tag;
  using value_type = float;
  using difference_type = std::ptrdiff_t;
  using pointer = const float*;
  using reference = const float&;

  const float* px = nullptr;
  difference_type i = 0;

  const float& operator*() const { return px[i & 3]; }
  PixelPattern& operator++() {
    ++i;
    return *this;
  }
  PixelPattern operator++(int) { return {px, i++}; }
  bool operator==(const PixelPattern& o) const { return i == o.i; }
};

}  // namespace

Canvas NewCanvas(std::int64_t w, std::int64_t h, Color fill) {
  const float px[4] = {fill.R * fill.A, fill.G * fill.A, fill.B * fill.A, fill.A};
  const auto n = static_cast<std::ptrdiff_t>(4 * w * h);
  return Canvas{w, h, std::vector<float>(PixelPattern{px, 0}, PixelPattern{px, n})};
}

Canvas FromBGRA(std::span<const std::uint8_t> b, std::int64_t w, std::int64_t h) {
  Canvas c{w, h, std::vector<float>(static_cast<std::size_t>(4 * w * h))};
  for (std::size_t n = 0; n < static_cast<std::size_t>(w * h); ++n) {
    c.Pix[4 * n] = static_cast<float>(b[4 * n + 2]) / 255.0f;
    c.Pix[4 * n + 1] = static_cast<float>(b[4 * n + 1]) / 255.0f;
    c.Pix[4 * n + 2] = static_cast<float>(b[4 * n]) / 255.0f;
    c.Pix[4 * n + 3] = 1;
  }
  return c;
}

void Canvas::Clip(const Mask& m) {
  for (std::int64_t y = 0; y < H; ++y) {
    float* row = Pix.data() + 4 * y * W;
    const bool inRows = y >= m.Y && y < m.Y + m.H;
    for (std::int64_t x = 0; x < W; ++x) {
      float cov = 0;
      if (inRows && x >= m.X && x < m.X + m.W) cov = m.A[(y - m.Y) * m.W + (x - m.X)];
      for (int ch = 0; ch < 4; ++ch) row[4 * x + ch] *= cov;
    }
  }
}

void Canvas::PutBGRA(std::span<std::uint8_t> b) const {
  for (std::int64_t y = 0; y < H; ++y) {
    const float d[4] = {ditherAt(0, y), ditherAt(1, y), ditherAt(2, y), ditherAt(3, y)};
    const float* p = Pix.data() + 4 * y * W;
    std::uint8_t* o = b.data() + 4 * y * W;
    std::int64_t x = 0;
#if defined(__SSE2__)
    // Four pixels at a time, with the same operations in the same order as toByte: the
    // window's background (a million pixels at 144 DPI) goes through here on every change of
    // scale or appearance. max(v, 0) gives 0 for NaN, as clamp32 does.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128 dv[4] = {_mm_set1_ps(d[0]), _mm_set1_ps(d[1]), _mm_set1_ps(d[2]), _mm_set1_ps(d[3])};
    const auto convert = [&](const float* q, __m128 dither) {
      __m128 v = _mm_loadu_ps(q);
      v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 1, 2));  // R, G, B, A -> B, G, R, A
      v = _mm_min_ps(_mm_max_ps(v, zero), one);
      v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(v, scale), half), dither);
      return _mm_cvttps_epi32(v);
    };
    for (; x + 4 <= W; x += 4) {
      const float* q = p + 4 * x;
      const __m128i p0 = convert(q, dv[0]), p1 = convert(q + 4, dv[1]), p2 = convert(q + 8, dv[2]),
                    p3 = convert(q + 12, dv[3]);
      const __m128i bytes =
          _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * x), _mm_or_si128(bytes, alpha));
    }
#endif
    for (; x < W; ++x) {
      const float dx = d[x & 3];
      const float* q = p + 4 * x;
      std::uint8_t* r = o + 4 * x;
      r[0] = toByte(q[2], dx);
      r[1] = toByte(q[1], dx);
      r[2] = toByte(q[0], dx);
      r[3] = 255;
    }
  }
}

RgbaImage Canvas::Image() const {
  RgbaImage img{W, H, std::vector<std::uint8_t>(static_cast<std::size_t>(4 * W * H))};
  for (std::int64_t y = 0; y < H; ++y) {
    for (std::int64_t x = 0; x < W; ++x) {
      const float* p = Pix.data() + 4 * (y * W + x);
      const float a = clamp32(p[3]);
      if (a <= 0) continue;
      std::uint8_t* o = img.Pix.data() + 4 * (y * W + x);
      o[0] = quant(p[0] / a, x, y);
      o[1] = quant(p[1] / a, x, y);
      o[2] = quant(p[2] / a, x, y);
      o[3] = static_cast<std::uint8_t>(roundedByte(a));
    }
  }
  return img;
}

Mask Canvas::glowMask(const Path& p, double radius) const {
  const auto pad = static_cast<std::int64_t>(std::ceil(3 * radius)) + 1;
  Mask m = p.Rasterize(W, H, pad);
  m.Blur(radius);
  return m;
}

// ---- paths ----

double area(std::span<const Point> points) {
  double sum = 0;
  const std::size_t n = points.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = points[i];
    const Point& b = points[(i + 1) % n];
    sum += a.X * b.Y - b.X * a.Y;
  }
  return sum;
}

void Path::add(std::span<const Point> points, bool positive) {
  if (points.size() < 3) return;
  std::vector<Point> copy(points.begin(), points.end());
  if (positive != (area(copy) > 0)) std::reverse(copy.begin(), copy.end());
  contours_.push_back(std::move(copy));
}

void Path::Add(std::span<const Point> points) { add(points, true); }
void Path::Hole(std::span<const Point> points) { add(points, false); }

void Path::Rect(double x, double y, double w, double h) {
  const Point pts[] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  Add(pts);
}

void Path::Line(double x0, double y0, double x1, double y1, double width, double ext) {
  const double len = std::hypot(x1 - x0, y1 - y0);
  if (len == 0) return;
  const double ux = (x1 - x0) / len, uy = (y1 - y0) / len;
  const double ex = ux * ext, ey = uy * ext;
  const double nx = -uy * width * 0.5, ny = ux * width * 0.5;
  const Point pts[] = {{x0 - ex + nx, y0 - ey + ny},
                       {x1 + ex + nx, y1 + ey + ny},
                       {x1 + ex - nx, y1 + ey - ny},
                       {x0 - ex - nx, y0 - ey - ny}};
  Add(pts);
}

std::array<Point, 6> Chamfer(double x, double y, double w, double h, double c) {
  c = std::min(c, 0.5 * std::min(w, h));
  return {{{x + c, y}, {x + w, y}, {x + w, y + h - c}, {x + w - c, y + h}, {x, y + h}, {x, y + c}}};
}

void Path::ChamferRing(double x, double y, double w, double h, double c, double t) {
  // Shrinking the cut by (2 - sqrt 2) * t keeps the diagonal of the band as thick as its sides.
  Add(Chamfer(x, y, w, h, c));
  Hole(Chamfer(x + t, y + t, w - 2 * t, h - 2 * t, std::max(0.0, c - 0.585786437626905 * t)));
}

void Path::Ellipse(double cx, double cy, double rx, double ry) {
  const auto n = static_cast<int>(std::max(24.0, std::min(160.0, 1.2 * (rx + ry))));
  std::vector<Point> pts(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double angle = i * (2 * std::numbers::pi) / n;
    pts[static_cast<std::size_t>(i)] = {cx + std::cos(angle) * rx, cy + std::sin(angle) * ry};
  }
  Add(pts);
}

namespace {

// Signed-area accumulation of one edge (font-rs style): in every row the edge crosses it
// deposits the signed area it sweeps to its right, so that a running sum along the row is
// the coverage. acc has h rows of stride s = w + 2; the two extra columns take the spill of
// edges at or beyond the right border and are never read.
void edge(float* acc, std::int64_t w, std::int64_t h, std::int64_t s, Point p0, Point p1) {
  if (p0.Y == p1.Y) return;
  float dir = 1;
  Point top = p0, bottom = p1;
  if (p0.Y > p1.Y) {
    dir = -1;
    top = p1;
    bottom = p0;
  }
  const auto fh = static_cast<double>(h), fw = static_cast<double>(w);
  if (bottom.Y <= 0 || top.Y >= fh) return;
  const double dxdy = (bottom.X - top.X) / (bottom.Y - top.Y);
  double x = top.X, ys = top.Y;
  if (top.Y < 0) {
    x = top.X - top.Y * dxdy;
    ys = 0;
  }
  const double ye = std::min(bottom.Y, fh);
  for (auto r = static_cast<std::int64_t>(std::floor(ys)); static_cast<double>(r) < ye; ++r) {
    const auto fr = static_cast<double>(r);
    const double dy = std::min(fr + 1, ye) - std::max(fr, ys);
    const double xnext = x + dy * dxdy;
    const float d = static_cast<float>(dy) * dir;
    const double cx = std::clamp(x, 0.0, fw), cn = std::clamp(xnext, 0.0, fw);
    const double xa = std::min(cx, cn), xb = std::max(cx, cn);
    const auto i0 = static_cast<std::int64_t>(std::floor(xa));
    const auto i1 = static_cast<std::int64_t>(std::ceil(xb));
    float* row = acc + r * s;
    if (i1 <= i0 + 1) {
      const auto m = static_cast<float>((xa + xb) * 0.5 - std::floor(xa));
      row[i0] += d - d * m;
      row[i0 + 1] += d * m;
    } else {
      const auto sl = static_cast<float>(1 / (xb - xa));
      const auto f0 = static_cast<float>(xa - std::floor(xa));
      const float a0 = (1 - f0) * ((1 - f0) * (0.5f * sl));
      const auto f1 = static_cast<float>(xb - std::ceil(xb) + 1);
      const float am = f1 * (f1 * (0.5f * sl));
      row[i0] += d * a0;
      if (i1 == i0 + 2) {
        row[i0 + 1] += (1 - a0 - am) * d;
      } else {
        const float a1 = (1.5f - f0) * sl;
        row[i0 + 1] += (a1 - a0) * d;
        for (std::int64_t k = i0 + 2; k <= i1 - 2; ++k) row[k] += sl * d;
        const float a2 = a1 + static_cast<float>(i1 - i0 - 3) * sl;
        row[i1 - 1] += (1 - a2 - am) * d;
      }
      row[i1] += d * am;
    }
    x = xnext;
  }
}

}  // namespace

Mask Path::Rasterize(std::int64_t w, std::int64_t h, std::int64_t pad) const {
  Mask m;
  if (contours_.empty()) return m;
  double minX = std::numeric_limits<double>::infinity(), minY = minX;
  double maxX = -minX, maxY = -minX;
  for (const auto& c : contours_) {
    for (const Point& p : c) {
      minX = std::min(minX, p.X);
      minY = std::min(minY, p.Y);
      maxX = std::max(maxX, p.X);
      maxY = std::max(maxY, p.Y);
    }
  }
  // Bounds far outside any canvas are clamped before the integer conversion.
  auto toInt = [](double v) {
    return static_cast<std::int64_t>(std::clamp(v, -9.0e15, 9.0e15));
  };
  const std::int64_t left = std::max<std::int64_t>(toInt(std::floor(minX)) - pad, 0);
  const std::int64_t top = std::max<std::int64_t>(toInt(std::floor(minY)) - pad, 0);
  const std::int64_t right = std::min<std::int64_t>(toInt(std::ceil(maxX)) + pad, w);
  const std::int64_t bottom = std::min<std::int64_t>(toInt(std::ceil(maxY)) + pad, h);
  if (left >= right || top >= bottom) return m;
  m.X = left;
  m.Y = top;
  m.W = right - left;
  m.H = bottom - top;

  const std::int64_t s = m.W + 2;
  std::vector<float> acc(static_cast<std::size_t>(m.H * s));
  const auto ox = static_cast<double>(m.X), oy = static_cast<double>(m.Y);
  for (const auto& c : contours_) {
    const std::size_t n = c.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Point& a = c[i];
      const Point& b = c[(i + 1) % n];
      edge(acc.data(), m.W, m.H, s, {a.X - ox, a.Y - oy}, {b.X - ox, b.Y - oy});
    }
  }

  // The coverage is written over the accumulation buffer: rows move from offset r * s to
  // r * W. Four rows run side by side, so that their running sums do not wait for each other;
  // their coverage goes through a small buffer and is copied down once all four are read, as
  // rows r .. r + 3 then only overwrite themselves and rows above.
  std::vector<float> group(static_cast<std::size_t>(4 * m.W));
  for (std::int64_t r = 0; r < m.H; r += 4) {
    const std::int64_t rows = std::min<std::int64_t>(4, m.H - r);
    float sum[4] = {0, 0, 0, 0};
    const float* in = acc.data() + r * s;
    for (std::int64_t j = 0; j < m.W; ++j) {
      for (std::int64_t q = 0; q < rows; ++q) {
        sum[q] += in[q * s + j];
        group[static_cast<std::size_t>(q * m.W + j)] = std::min(std::fabs(sum[q]), 1.0f);
      }
    }
    std::copy_n(group.begin(), rows * m.W, acc.begin() + r * m.W);
  }
  acc.resize(static_cast<std::size_t>(m.W * m.H));
  m.A = std::move(acc);
  return m;
}

// ---- blur ----

namespace {

// One box pass of radius n over `lanes` independent lines at once. Line l holds
// in[i * lanes + l] for i in [0, count) and is zero outside; out receives the averages in the
// same layout. Per line this is the running sum
//   sum = at(-n) + ... + at(n);  out[j] = sum * inv;  sum = sum + (at(j + n + 1) - at(j - n))
// with the same 32-bit operations in the same order, so the result does not depend on how
// many lines are processed together; running them side by side lets the compiler vectorise.
void boxLanes(const float* in, float* out, std::int64_t count, std::int64_t lanes, std::int64_t n,
              float* sum, const float* zeros) {
  const float inv = 1.0f / static_cast<float>(2 * n + 1);
  std::fill_n(sum, lanes, 0.0f);
  for (std::int64_t i = 0; i <= n && i < count; ++i) {
    const float* a = in + i * lanes;
    for (std::int64_t l = 0; l < lanes; ++l) sum[l] += a[l];
  }
  for (std::int64_t j = 0; j < count; ++j) {
    float* o = out + j * lanes;
    const float* a = j + n + 1 < count ? in + (j + n + 1) * lanes : zeros;
    const float* b = j - n >= 0 ? in + (j - n) * lanes : zeros;
    for (std::int64_t l = 0; l < lanes; ++l) {
      o[l] = sum[l] * inv;
      sum[l] = sum[l] + (a[l] - b[l]);
    }
  }
}

}  // namespace

void Mask::Blur(double r) {
  const auto n = static_cast<std::int64_t>(std::round(r));
  if (n < 1 || W == 0) return;
  // Rows are blurred in blocks: a block of rows is transposed so that its rows become lanes.
  constexpr std::int64_t block = 16;
  const std::int64_t lanes = std::max(W, block);
  std::vector<float> out(A.size()), sum(static_cast<std::size_t>(lanes)),
      zeros(static_cast<std::size_t>(lanes)), tin(static_cast<std::size_t>(W * block)),
      tout(tin.size());
  for (int pass = 0; pass < 3; ++pass) {
    for (std::int64_t r0 = 0; r0 < H; r0 += block) {
      const std::int64_t rows = std::min(block, H - r0);
      for (std::int64_t j = 0; j < W; ++j) {
        for (std::int64_t b = 0; b < rows; ++b) tin[j * rows + b] = A[(r0 + b) * W + j];
      }
      boxLanes(tin.data(), tout.data(), W, rows, n, sum.data(), zeros.data());
      for (std::int64_t b = 0; b < rows; ++b) {
        for (std::int64_t j = 0; j < W; ++j) A[(r0 + b) * W + j] = tout[j * rows + b];
      }
    }
    boxLanes(A.data(), out.data(), H, W, n, sum.data(), zeros.data());
    A.swap(out);
  }
}

}  // namespace sk::art
