/*
 * Checks the launcher's scene at two levels. The first tests compare the scene's parameters,
 * projection and brushes with numbers worked out by hand. The later ones paint whole canvases that
 * differ in one setting and compare them pixel by pixel, so whatever differs must come from that
 * setting. Those comparisons are mostly exact, which relies on painting the same scene twice
 * giving the same floats.
 */
#include "launcher/art/scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "launcher/art/scene_internal.h"
#include "tests/art/art_test_util.h"

namespace sk::art {
namespace {

using testing::px;

// Starts from a plain Night ground each time, so two results can differ only through the scene.
Canvas painted(const Scene& s, std::int64_t w, std::int64_t h) {
  Canvas c = NewCanvas(w, h, Night);
  s.Paint(c);
  return c;
}

TEST(Scene, LauncherSceneAt768x480) {
  const Scene s = LauncherScene(768, 480, 1);
  EXPECT_DOUBLE_EQ(s.Horizon, 278.4);
  EXPECT_DOUBLE_EQ(s.VanishX, 564.48);
  EXPECT_EQ(s.Scale, 1);
  EXPECT_EQ(s.Grid, 0.17);
  ASSERT_TRUE(s.Fade);
  EXPECT_DOUBLE_EQ(s.Fade(0, 300), 0.16);
  EXPECT_DOUBLE_EQ(s.Fade(0.78 * 768, 0), 1);
  // Halfway up the ramp the fade lies midway between its floor of 0.16 and 1: 0.5 * 0.84 + 0.16 =
  // 0.58.
  EXPECT_DOUBLE_EQ(s.Fade(0.57 * 768, 400), 0.5 * 0.84 + 0.16);
  // A fatal check, because the lines below index the trails.
  ASSERT_EQ(s.Trails.size(), 2u);
  EXPECT_EQ(s.Trails[0].Points, (std::vector<Point>{{-0.42, 0.55}, {-0.42, 2.6}, {1.55, 2.6}}));
  EXPECT_EQ(s.Trails[0].Color, Cyan);
  EXPECT_EQ(s.Trails[1].Color, Amber);
  EXPECT_EQ(s.Trails[1].Strength, 0.6);
  EXPECT_TRUE(s.Trails[1].Head);
}

TEST(Scene, ProjectionPutsDepthOneOnTheBottomRow) {
  const Scene s = LauncherScene(768, 480, 1);
  // The canvas has a size but no pixels; projecting needs no more.
  const Canvas c{768, 480, {}};
  const double span = 480 - 278.4;
  EXPECT_DOUBLE_EQ(s.project(c, 0, 1).Y, 480);
  EXPECT_DOUBLE_EQ(s.project(c, 0, 1).X, 564.48);
  // Offsets from the vanishing point shrink with depth: span is 201.6, so x 1 at depth 2 lands
  // 100.8 to the right, at 665.28.
  EXPECT_DOUBLE_EQ(s.project(c, 1, 2).X, 564.48 + span / 2);
  EXPECT_DOUBLE_EQ(s.project(c, -1, 4).Y, 278.4 + span / 4);
  EXPECT_NEAR(s.project(c, 0, 1e9).Y, 278.4, 1e-6);  // far away: the horizon
}

TEST(Scene, Smoothstep) {
  EXPECT_EQ(smoothstep(1, 3, 0), 0);
  EXPECT_EQ(smoothstep(1, 3, 9), 1);
  EXPECT_EQ(smoothstep(1, 3, 2), 0.5);
  // With t = 0.25, t * t * (3 - 2 * t) gives 0.0625 * 2.5 = 0.15625.
  EXPECT_DOUBLE_EQ(smoothstep(0, 1, 0.25), (3 - 0.5) * 0.0625);
}

TEST(Scene, GridAndHorizonBrushes) {
  const Scene s = LauncherScene(768, 480, 1);
  const double span = 480 - s.Horizon;
  const internal::GridBrush grid{&s, span};
  EXPECT_EQ(grid(700, s.Horizon).A, 0);
  // At x 700 the fade has reached 1, so the grid's full 0.17 remains; at x 0 only 0.17 * 0.16 =
  // 0.0272 does.
  EXPECT_FLOAT_EQ(grid(700, 480).A, 0.17f);
  EXPECT_FLOAT_EQ(grid(0, 480).A, 0.17f * 0.16f);
  EXPECT_EQ(grid(0, 480).R, Cyan.R);

  const internal::HorizonBrush line{s.VanishX, 768};
  EXPECT_FLOAT_EQ(line(s.VanishX, 0).A, 0.38f);
  EXPECT_FLOAT_EQ(line(s.VanishX + 0.34 * 768, 0).A, static_cast<float>(0.38 * std::exp(-1.0)));
  EXPECT_FLOAT_EQ(line(s.VanishX - 0.34 * 768, 0).A, static_cast<float>(0.38 * std::exp(-1.0)));
}

TEST(Scene, WithoutGridTheFloorKeepsNoTrace) {
  Scene noGrid = LauncherScene(384, 240, 1);
  noGrid.Grid = 0;
  Scene noFade = LauncherScene(384, 240, 1);
  // A zero fade still runs the grid's drawing if Grid is set, but with no alpha, so the pixels
  // must stay bit for bit the same.
  noFade.Fade = [](double, double) { return 0.0; };
  const Canvas a = painted(noGrid, 384, 240), b = painted(noFade, 384, 240);
  EXPECT_EQ(a.Pix, b.Pix);

  // The grid itself lies only below the horizon row.
  const Scene withGrid = LauncherScene(384, 240, 1);
  const Canvas g = painted(withGrid, 384, 240);
  const auto horizonRow = static_cast<std::int64_t>(std::floor(withGrid.Horizon));
  std::int64_t changedBelow = 0;
  for (std::int64_t y = 0; y < 240; ++y) {
    for (std::int64_t x = 0; x < 384; ++x) {
      const bool same = std::equal(px(g, x, y), px(g, x, y) + 4, px(a, x, y));
      // The horizon's own row is exempt from the check, but its changes still count towards
      // changedBelow.
      if (y < horizonRow) {
        ASSERT_TRUE(same) << x << "," << y;
      }
      if (!same) ++changedBelow;
    }
  }
  EXPECT_GT(changedBelow, 1000);
}

TEST(Scene, TrailsWithoutPointsDrawNothingAndOnePointOnlyItsHead) {
  Scene bare = LauncherScene(384, 240, 1);
  bare.Trails.clear();
  Scene empty = bare;
  empty.Trails.push_back({{}, Cyan, 0.13, 1, true});
  EXPECT_EQ(painted(bare, 384, 240).Pix, painted(empty, 384, 240).Pix);

  Scene single = bare;
  single.Trails.push_back({{{1, 2}}, Amber, 0.2, 1, true});
  const Canvas a = painted(bare, 384, 240), b = painted(single, 384, 240);
  const double span = 240 - bare.Horizon;
  // The point {1, 2} projects to half a span right of and below the vanishing point; the head sits
  // 0.05 span higher than that.
  const double hx = bare.VanishX + span / 2, hy = bare.Horizon + span * (1 - 0.1) / 2;
  const double reach = 2.4 + 31 + 1;  // radius, blurred light, one pixel of edge
  std::int64_t changed = 0;
  for (std::int64_t y = 0; y < 240; ++y) {
    for (std::int64_t x = 0; x < 384; ++x) {
      if (std::equal(px(a, x, y), px(a, x, y) + 4, px(b, x, y))) continue;
      ++changed;
      // Pixel centres lie at +0.5. Each axis is checked alone, so the light must stay within a
      // square, not a circle.
      ASSERT_LT(std::fabs(static_cast<double>(x) + 0.5 - hx), reach) << x << "," << y;
      ASSERT_LT(std::fabs(static_cast<double>(y) + 0.5 - hy), reach) << x << "," << y;
    }
  }
  // Without this, a head that was never drawn would pass the loop.
  EXPECT_GT(changed, 0);
  // The head is near white amber: brighter than its surroundings.
  const auto cx = static_cast<std::int64_t>(hx), cy = static_cast<std::int64_t>(hy);
  EXPECT_GT(px(b, cx, cy)[0], 0.9f);
}

TEST(Scene, SkyAndFloorCoverTheGround) {
  // Over two different opaque grounds the pictures differ only in the row that sky and floor
  // share at the horizon.
  Canvas a = NewCanvas(200, 120, Ember), b = NewCanvas(200, 120, Rgb(0x00ff00));
  const Scene s = LauncherScene(200, 120, 1);
  s.Paint(a);
  s.Paint(b);
  const auto seam = static_cast<std::int64_t>(s.Horizon);
  // A horizon on a whole row would leave no shared row, and skipping the seam below would then
  // hide a real difference.
  ASSERT_NE(s.Horizon, static_cast<double>(seam));
  for (std::int64_t y = 0; y < 120; ++y) {
    for (std::int64_t x = 0; x < 200; ++x) {
      ASSERT_NEAR(px(a, x, y)[3], 1, 1e-6) << x << "," << y;
      if (y != seam) {
        ASSERT_TRUE(std::equal(px(a, x, y), px(a, x, y) + 4, px(b, x, y))) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(px(a, 5, 2)[2], Night.B);  // the top of the sky is plain Night
}

}  // namespace
}  // namespace sk::art
