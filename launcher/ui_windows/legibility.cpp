#include "launcher/ui_windows/legibility.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace sk::launcher {
namespace {

// Linear light of an sRGB component, tabulated finely enough for 8-bit backdrops.
constexpr int kSteps = 4096;

const std::array<double, kSteps + 1>& linearTable() {
  static const auto table = [] {
    std::array<double, kSteps + 1> t{};
    for (int i = 0; i <= kSteps; ++i) {
      const double c = static_cast<double>(i) / kSteps;
      t[static_cast<std::size_t>(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

double linear(float c) {
  const double v = std::clamp(static_cast<double>(c), 0.0, 1.0);
  // Rounded up: a backdrop is never judged darker than it is.
  return linearTable()[static_cast<std::size_t>(std::ceil(v * kSteps))];
}

double smooth01(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return (3 - 2 * t) * t * t;
}

}  // namespace

double luminance(float r, float g, float b) {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double luminance(const art::Color& c) { return luminance(c.R, c.G, c.B); }

double contrastRatio(double a, double b) {
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

double darkenUnder(art::Canvas& c, pixelBox text, double textLum, double ratio, int pad,
                   int feather) {
  const int W = static_cast<int>(c.W), H = static_cast<int>(c.H);
  text = {std::max(text.x0, 0), std::max(text.y0, 0), std::min(text.x1, W), std::min(text.y1, H)};
  if (text.x0 >= text.x1 || text.y0 >= text.y1) return 1;
  // The brightest backdrop the text may stand on.
  const double limit = (textLum + 0.05) / ratio - 0.05;
  if (limit <= 0) return 1;
  const auto at = [&](int x, int y) { return c.Pix.data() + 4 * (static_cast<std::size_t>(y) * W + x); };

  // Only pixels brighter than the limit decide how much to darken.
  std::vector<const float*> bright;
  for (int y = text.y0; y < text.y1; ++y) {
    for (int x = text.x0; x < text.x1; ++x) {
      const float* p = at(x, y);
      if (luminance(p[0], p[1], p[2]) > limit) bright.push_back(p);
    }
  }
  if (bright.empty()) return 1;
  const auto fits = [&](double g) {
    const auto s = static_cast<float>(g);
    for (const float* p : bright) {
      if (luminance(p[0] * s, p[1] * s, p[2] * s) > limit) return false;
    }
    return true;
  };
  double lo = 0, hi = 1;  // fits(lo) holds: black is below any positive limit
  for (int i = 0; i < 20; ++i) {
    const double mid = (lo + hi) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  const double g = lo;

  // Full strength over the padded box, then a smooth fade: a soft shade, not a hard patch.
  const pixelBox inner{text.x0 - pad, text.y0 - pad, text.x1 + pad, text.y1 + pad};
  const int reach = pad + feather;
  for (int y = std::max(text.y0 - reach, 0); y < std::min(text.y1 + reach, H); ++y) {
    const int dy = std::max({inner.y0 - y, y - (inner.y1 - 1), 0});
    for (int x = std::max(text.x0 - reach, 0); x < std::min(text.x1 + reach, W); ++x) {
      const int dx = std::max({inner.x0 - x, x - (inner.x1 - 1), 0});
      const double d = std::max(dx, dy);
      const double f = feather > 0 ? g + (1 - g) * smooth01(d / (feather + 1)) : (d > 0 ? 1 : g);
      if (f >= 1) continue;
      float* p = at(x, y);
      for (int ch = 0; ch < 3; ++ch) p[ch] *= static_cast<float>(f);
    }
  }
  return g;
}

}  // namespace sk::launcher
