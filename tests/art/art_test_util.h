#pragma once
// Small helpers shared by the art tests.
#include <cstdint>

#include "launcher/art/raster.h"

namespace sk::art::testing {

inline const float* px(const Canvas& c, std::int64_t x, std::int64_t y) {
  return c.Pix.data() + 4 * (y * c.W + x);
}

inline float cov(const Mask& m, std::int64_t j, std::int64_t i) { return m.A[i * m.W + j]; }

}  // namespace sk::art::testing
