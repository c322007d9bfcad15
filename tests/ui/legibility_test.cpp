#include "launcher/ui_windows/legibility.h"

#include <gtest/gtest.h>

namespace sk::launcher {
namespace {

TEST(Legibility, LuminanceAndContrastRatio) {
  EXPECT_NEAR(luminance(1, 1, 1), 1.0, 1e-9);
  EXPECT_NEAR(luminance(0, 0, 0), 0.0, 1e-9);
  EXPECT_NEAR(contrastRatio(1, 0), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(0, 1), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(0.3, 0.3), 1.0, 1e-9);
  // #777777 on white is the classic 4.48:1.
  const float g = 0x77 / 255.0f;
  EXPECT_NEAR(contrastRatio(luminance(g, g, g), 1.0), 4.48, 0.01);
  // The window's text colours on its ground colour.
  const double night = luminance(art::Night);
  EXPECT_GT(contrastRatio(luminance(art::Ice), night), 17.0);
  EXPECT_GT(contrastRatio(luminance(art::Rgb(0x638393)), night), 5.0);
}

double worstContrast(const art::Canvas& c, pixelBox b, double textLum) {
  double worst = 21;
  for (int y = b.y0; y < b.y1; ++y) {
    for (int x = b.x0; x < b.x1; ++x) {
      const float* p = c.Pix.data() + 4 * (static_cast<std::size_t>(y) * c.W + x);
      worst = std::min(worst, contrastRatio(textLum, luminance(p[0], p[1], p[2])));
    }
  }
  return worst;
}

// A bright stripe (a light trail) crosses a dark ground; a light text stands on both.
art::Canvas trailScene() {
  art::Canvas c = art::NewCanvas(60, 30, art::Night);
  for (int y = 0; y < 30; ++y) {
    for (int x = 24; x < 30; ++x) {
      float* p = c.Pix.data() + 4 * (static_cast<std::size_t>(y) * 60 + x);
      p[0] = 0.6f, p[1] = 0.95f, p[2] = 1.0f;
    }
  }
  return c;
}

TEST(Legibility, DarkensOnlyWhereTheTextNeedsItAndFadesOut) {
  const double text = luminance(art::Mist);
  const pixelBox box{10, 10, 40, 18};
  art::Canvas c = trailScene();
  const art::Canvas original = c;
  ASSERT_LT(worstContrast(c, box, text), 2.5) << "the trail is nearly as bright as the text";
  const double g = darkenUnder(c, box, text, 4.5, 2, 6);
  EXPECT_LT(g, 1.0);
  EXPECT_GE(worstContrast(c, box, text), 4.5);
  // The shade ends pad + feather from the box: beyond, the scene is untouched.
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 60; ++x) {
      const bool near = x >= 10 - 8 && x < 40 + 8 && y >= 10 - 8 && y < 18 + 8;
      const std::size_t i = 4 * (static_cast<std::size_t>(y) * 60 + x);
      if (!near) {
        EXPECT_EQ(c.Pix[i + 1], original.Pix[i + 1]) << x << "," << y;
      }
    }
  }
  // It fades: halfway out the trail is brighter than under the text, darker than untouched.
  const auto green = [&](const art::Canvas& k, int x, int y) {
    return k.Pix[4 * (static_cast<std::size_t>(y) * 60 + x) + 1];
  };
  EXPECT_GT(green(c, 26, 5), green(c, 26, 12));
  EXPECT_LT(green(c, 26, 5), green(original, 26, 5));
}

TEST(Legibility, LeavesLegibleTextAndDarkTextAlone) {
  const pixelBox box{10, 10, 40, 18};
  // Light text on the plain ground: already legible.
  art::Canvas plain = art::NewCanvas(60, 30, art::Night);
  const art::Canvas before = plain;
  EXPECT_EQ(darkenUnder(plain, box, luminance(art::Ice), 4.5, 2, 6), 1.0);
  EXPECT_EQ(plain.Pix, before.Pix);
  // Dark text: no backdrop could be darker than it needs, so nothing is done.
  art::Canvas trail = trailScene();
  const art::Canvas trailBefore = trail;
  EXPECT_EQ(darkenUnder(trail, box, luminance(art::Night), 4.5, 2, 6), 1.0);
  EXPECT_EQ(trail.Pix, trailBefore.Pix);
  // A box outside the canvas changes nothing.
  EXPECT_EQ(darkenUnder(trail, {70, 40, 90, 50}, luminance(art::Mist), 4.5, 2, 6), 1.0);
}

}  // namespace
}  // namespace sk::launcher
