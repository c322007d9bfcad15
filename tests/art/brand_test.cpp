/*
 * Checks the brand mark and the icon at three levels: the numbers of a glyph layout, the contours
 * and colours derived from it, and the pixels it leaves on a Canvas. Layouts come from layoutGlyph
 * or iconGlyph, and the later tests use such a glyph, so a wrong proportion can fail here first as
 * a number and again as a shape. Painted results are read as premultiplied floats through px, or
 * as bytes once Image() has converted them.
 */
#include "launcher/art/brand.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/art/art_test_util.h"

namespace sk::art {
namespace {

using testing::px;

// With snap set, position and size are rounded to whole pixels first and the edges follow from
// them: 2.5, -2.5 and 27.6 become 3, -3 and 28, so bottom is -3 + 28 = 25 and right is 3 + 28 =
// 31. In the snapped rows the notch is half the stem rounded down (7 gives 3), while the unsnapped
// row keeps 25 / 2 = 12.5.
TEST(Glyph, Layouts) {
  struct Case {
    bool snap;
    double x, y, size;
    glyph want;  // left, top, bottom, stem, footEnd, headStart, right, notch, size
  } cases[] = {
      {true, 0, 10, 28, {0, 10, 38, 7, 17, 19, 28, 3, 28}},
      {true, 0, 0, 16, {0, 0, 16, 4, 10, 11, 16, 2, 16}},
      {true, 0, 0, 6, {0, 0, 6, 2, 3, 4, 6, 1, 6}},
      {true, 2.5, -2.5, 27.6, {3, -3, 25, 7, 20, 22, 31, 3, 28}},  // rounded half away from zero
      {false, 5, 1, 100, {5, 1, 101, 25, 64, 72, 105, 12.5, 100}},
  };
  for (const auto& c : cases) {
    const glyph g = layoutGlyph(c.snap, c.x, c.y, c.size);
    SCOPED_TRACE(c.size);
    EXPECT_EQ(g.left, c.want.left);
    EXPECT_EQ(g.top, c.want.top);
    EXPECT_EQ(g.bottom, c.want.bottom);
    EXPECT_EQ(g.stem, c.want.stem);
    EXPECT_DOUBLE_EQ(g.footEnd, c.want.footEnd);
    EXPECT_DOUBLE_EQ(g.headStart, c.want.headStart);
    EXPECT_EQ(g.right, c.want.right);
    EXPECT_EQ(g.notch, c.want.notch);
    EXPECT_EQ(g.size, c.want.size);
  }
}

// The limit is a size of 20, which itself counts as normal. Snapping is off because it would round
// 19.9 up to 20 and hide the difference. Only the first colour of each pair moves halfway to Cyan;
// the second stays the same at both sizes.
TEST(Glyph, SmallMarksLiftTheirDarkEnds) {
  const glyph small = layoutGlyph(false, 0, 0, 19.9), normal = layoutGlyph(false, 0, 0, 20);
  EXPECT_TRUE(small.isSmall());
  EXPECT_FALSE(normal.isSmall());
  EXPECT_EQ(normal.armColors(), std::make_pair(markArm, Cyan));
  EXPECT_EQ(normal.footColors(), std::make_pair(markFoot, markTip));
  EXPECT_EQ(small.armColors(), std::make_pair(Mix(markArm, Cyan, 0.5), Cyan));
  EXPECT_EQ(small.footColors(), std::make_pair(Mix(markFoot, Cyan, 0.5), markTip));
}

TEST(Glyph, ContoursFollowTheLayout) {
  // Same layout as the first row of the table above: the stem of 7 puts the fold at y = 38 - 7 =
  // 31 and the arm's slanted top between y = 10 and 17, and the notch of 3 cuts the head from (25,
  // 31) to (28, 34).
  const glyph g = layoutGlyph(true, 0, 10, 28);
  EXPECT_EQ(g.arm(), (std::vector<Point>{{0, 17}, {7, 10}, {7, 31}, {0, 31}}));
  EXPECT_EQ(g.foot(), (std::vector<Point>{{0, 31}, {17, 31}, {17, 38}, {7, 38}}));
  EXPECT_EQ(g.head(), (std::vector<Point>{{19, 31}, {25, 31}, {28, 34}, {28, 38}, {19, 38}}));
  EXPECT_EQ(g.ribbon().size(), 7u);
  const auto crease = g.crease();
  // The crease is a band 0.022 * 28 wide along the 45-degree line from (0, 31) to (7, 38). Half
  // that width, split equally over x and y by the square root of 2, gives d of about 0.218, so the
  // lower end reaches y = 38 + d, just below the mark.
  const double d = 0.022 * 28 * 0.5 / std::sqrt(2.0);
  ASSERT_EQ(crease.size(), 4u);
  EXPECT_DOUBLE_EQ(crease[0].X, d);
  EXPECT_DOUBLE_EQ(crease[0].Y, 31 - d);
  EXPECT_DOUBLE_EQ(crease[2].X, 7 - d);
  EXPECT_DOUBLE_EQ(crease[2].Y, 38 + d);
}

// Alpha anywhere outside the rectangle [x0, x1) x [y0, y1).
bool paintedOutside(const Canvas& c, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                    std::int64_t y1) {
  // The far edges are exclusive, so a square from 4 to 44 owns the pixels 4 to 43. Looking at
  // alpha alone works only on a canvas that starts transparent, as glow adds colour without
  // changing alpha.
  for (std::int64_t y = 0; y < c.H; ++y) {
    for (std::int64_t x = 0; x < c.W; ++x) {
      if ((x < x0 || x >= x1 || y < y0 || y >= y1) && px(c, x, y)[3] != 0) return true;
    }
  }
  return false;
}

TEST(Glyph, WithoutGlowOnlyTheCreaseLeavesTheSquare) {
  // 39.9 and 40 pixels, both with their bottom on row 44: only the larger has the crease.
  Canvas plain = NewCanvas(60, 60, {});
  layoutGlyph(false, 4, 4.1, 39.9).paint(plain, false);
  EXPECT_FALSE(paintedOutside(plain, 4, 4, 44, 44));

  Canvas creased = NewCanvas(60, 60, {});
  const glyph g = layoutGlyph(false, 4, 4, 40);
  g.paint(creased, false);
  EXPECT_TRUE(paintedOutside(creased, 4, 4, 44, 44));
  // ... and only along the foot's cut edge, the line from (4, 34) to (14, 44).
  for (std::int64_t y = 0; y < 60; ++y) {
    for (std::int64_t x = 0; x < 60; ++x) {
      if (x >= 4 && x < 44 && y >= 4 && y < 44) continue;
      const double cx = static_cast<double>(x) + 0.5, cy = static_cast<double>(y) + 0.5;
      // The cut edge satisfies x - y + 30 = 0. Pixel centres make that expression a whole number,
      // so distances come in steps of about 0.707: the limit of 1.1 admits the diagonal and its
      // direct neighbours and rejects the next step at 1.414.
      const double distance = std::fabs(cx - cy + 30) / std::sqrt(2.0);
      if (px(creased, x, y)[3] != 0) {
        EXPECT_LT(distance, 1.1) << x << "," << y;
        // The distance test alone would accept the endless line, so this also bounds the paint to
        // within a pixel of the segment's two ends.
        EXPECT_TRUE(cx > 3 && cx < 15 && cy > 33 && cy < 45) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(px(creased, 3, 20)[3], 0);  // left of the arm
}

TEST(Glyph, GlowSpillsLightOutsideTheSquare) {
  Canvas c = NewCanvas(60, 60, {0, 0, 0, 1});
  Mark(c, true, 10, 10, 28);
  EXPECT_GT(px(c, 8, 30)[2], 0);  // left of the arm, lit by the ribbon's glow
  EXPECT_EQ(px(c, 8, 30)[3], 1);  // light does not change alpha
}

TEST(Icon, Proportions) {
  struct Case {
    double n, margin, chamfer, rim, rimAlpha, left, top, size, stem, gap, head, notch;
  } cases[] = {
      // 0.58 * 25 is 14.4999... in binary floating point, which rounds to 14.
      {16, 0, 4, 1, 0.55, 3, 3, 10, 3, 1, 3, 1},      {20, 1, 4, 1, 0.55, 4, 3, 12, 3, 1, 4, 1},
      {24, 1, 5, 1, 0.55, 5, 4, 15, 4, 1, 5, 2},      {25, 1, 6, 1, 0.38, 6, 5, 14, 4, 1, 5, 2},
      {32, 1, 7, 1, 0.38, 7, 6, 19, 5, 2, 6, 2},      {48, 1, 11, 1, 0.38, 11, 9, 28, 7, 2, 9, 3},
      {64, 2, 14, 1, 0.38, 14, 12, 37, 9, 3, 12, 4},  {95, 3, 21, 1, 0.38, 21, 18, 55, 14, 4, 18, 7},
      {96, 3, 21, 2, 0.38, 21, 18, 56, 14, 4, 18, 7}, {256, 8, 56, 4, 0.38, 56, 49, 148, 37, 12, 49, 18},
  };
  // Two steps in the table matter. From 24 to 25 the rim alpha falls from 0.55 to 0.38 and the
  // snapped mark shrinks from 15 to 14, because 24 gets more than its plain 0.58 share of 13.92.
  // From 95 to 96 the rim grows from 1 to 2 pixels.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(tileMargin(c.n), c.margin);
    EXPECT_EQ(tileChamfer(c.n), c.chamfer);
    EXPECT_EQ(tileRim(c.n), c.rim);
    EXPECT_EQ(tileRimAlpha(c.n), c.rimAlpha);
    const glyph g = iconGlyph(true, c.n);
    EXPECT_EQ(g.left, c.left);
    EXPECT_EQ(g.top, c.top);
    EXPECT_EQ(g.size, c.size);
    EXPECT_EQ(g.stem, c.stem);
    EXPECT_EQ(g.headStart - g.footEnd, c.gap);
    EXPECT_EQ(g.right - g.headStart, c.head);
    EXPECT_EQ(g.notch, c.notch);
  }
  EXPECT_DOUBLE_EQ(iconGlyph(false, 24).size, 0.58 * 24);  // the larger small-icon mark needs snapping
}

TEST(Icon, TransparentOutsideTheTileOpaqueInside) {
  for (std::int64_t n : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
    SCOPED_TRACE(n);
    const Canvas c = Icon(n);
    const auto f = static_cast<double>(n);
    const double m = tileMargin(f), cut = tileChamfer(f), t = f - 2 * m;
    for (std::int64_t y = 0; y < n; ++y) {
      for (std::int64_t x = 0; x < n; ++x) {
        const auto fx = static_cast<double>(x), fy = static_cast<double>(y);
        // True only when the whole pixel lies off the tile, which has its top-left and
        // bottom-right corners cut. The first cut is tested with the pixel's far corner and the
        // second with its near one: for n = 16, margin 0 and chamfer 4, pixel (1, 1) gives 1 + 1 +
        // 2 = 4 and must be transparent.
        const bool outside = fx + 1 <= m || fy + 1 <= m || fx >= m + t || fy >= m + t ||
                             fx + fy + 2 <= 2 * m + cut || fx + fy >= 2 * (m + t) - cut;
        if (outside) {
          ASSERT_EQ(px(c, x, y)[3], 0) << x << "," << y;
        }
        // Keeps one pixel away from the straight sides and two units of x + y away from the cuts,
        // which leaves the antialiased border unchecked. For n = 16 the first diagonal pixel to
        // qualify is (3, 3).
        const bool inside = fx >= m + 1 && fy >= m + 1 && fx + 1 <= m + t - 1 &&
                            fy + 1 <= m + t - 1 && fx + fy >= 2 * m + cut + 2 &&
                            fx + fy + 2 <= 2 * (m + t) - cut - 2;
        if (inside) {
          ASSERT_NEAR(px(c, x, y)[3], 1, 1e-6) << x << "," << y;
        }
      }
    }
    EXPECT_EQ(px(c, 0, 0)[3], 0);
  }
  // At 16 pixels the margin is 0, so the two uncut corners fill the corner pixels of the image
  // completely, while the cut corner at (0, 0) stays empty.
  const RgbaImage sixteen = Icon(16).Image();
  EXPECT_EQ(sixteen.Pix[4 * 15 + 3], 255);  // (15, 0): the square top-right corner
  EXPECT_EQ(sixteen.Pix[4 * (15 * 16) + 3], 255);  // (0, 15)
  EXPECT_EQ(sixteen.Pix[3], 0);
}

TEST(Icon, TileShowsTheGradientAwayFromRimAndGlow) {
  const RgbaImage img = Icon(256).Image();
  const auto gradient = Linear(0, 8, 0, 248, Deep, Night);
  for (std::int64_t y : {100, 128, 180}) {
    // Column 16 starts 8 pixels inside the margin of 8, beyond the 4-pixel rim and well left of
    // the mark at 56. The gradient spans the tile from y = 8 to 248 and is sampled at the pixel
    // centre; quant needs x and y because its dither depends on the position.
    const std::int64_t x = 16;
    const Color want = gradient(16.5, static_cast<double>(y) + 0.5);
    const std::uint8_t* p = img.Pix.data() + 4 * (y * 256 + x);
    EXPECT_EQ(p[0], quant(want.R, x, y)) << y;
    EXPECT_EQ(p[1], quant(want.G, x, y)) << y;
    EXPECT_EQ(p[2], quant(want.B, x, y)) << y;
    EXPECT_EQ(p[3], 255) << y;
  }
}

}  // namespace
}  // namespace sk::art
