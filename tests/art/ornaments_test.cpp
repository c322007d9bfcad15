#include "launcher/art/ornaments.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/art/art_test_util.h"

namespace sk::art {
namespace {

using testing::px;

const Color kGround = Rgb(0x102030);

Canvas ground(std::int64_t w, std::int64_t h) { return NewCanvas(w, h, kGround); }

void expectPixel(const Canvas& c, std::int64_t x, std::int64_t y, const float (&want)[4],
                 float tolerance = 1e-6f) {
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_NEAR(px(c, x, y)[ch], want[ch], tolerance) << x << "," << y << " channel " << ch;
  }
}

// The result of source-over of col at opacity a over the pixel p (all straight, p opaque).
void over(float (&p)[4], Color col, float a) {
  const float c[3] = {col.R, col.G, col.B};
  for (int ch = 0; ch < 3; ++ch) p[ch] = p[ch] * (1 - a) + c[ch] * a;
  p[3] = p[3] * (1 - a) + a;
}

bool samePixel(const Canvas& a, const Canvas& b, std::int64_t x, std::int64_t y) {
  return std::equal(px(a, x, y), px(a, x, y) + 4, px(b, x, y));
}

TEST(Plate, DisabledWinsOverEveryOtherState) {
  Canvas disabled = ground(200, 80), all = ground(200, 80);
  Plate(disabled, false, false, false, true, false, 30, 20, 120, 40, 1);
  Plate(all, true, true, false, true, true, 30, 20, 120, 40, 1);
  EXPECT_EQ(disabled.Pix, all.Pix);
  const Canvas g = ground(200, 80);
  EXPECT_TRUE(samePixel(all, g, 27, 40));  // no halo
  float rim[4] = {kGround.R, kGround.G, kGround.B, 1};
  over(rim, Rgb(0x0a1117), 0.9f);
  over(rim, Steel, 1);
  expectPixel(all, 30, 40, rim);
}

TEST(Plate, OutlineOpacities) {
  struct Case {
    bool hot, pressed;
    float fill, ring;
  } cases[] = {{false, true, 0.2f, 0.72f}, {true, false, 0.12f, 1}, {false, false, 0.05f, 0.72f},
               {true, true, 0.2f, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fill);
    Canvas canvas = ground(200, 80);
    Plate(canvas, c.hot, c.pressed, false, false, true, 30, 20, 120, 40, 1);
    float inside[4] = {kGround.R, kGround.G, kGround.B, 1};
    over(inside, Cyan, c.fill);
    expectPixel(canvas, 80, 40, inside);
    over(inside, Cyan, c.ring);  // the left rim, 1 pixel wide at k = 1
    expectPixel(canvas, 30, 40, inside);
    EXPECT_TRUE(samePixel(canvas, ground(200, 80), 29, 40));
  }
}

TEST(Plate, FilledStates) {
  struct Case {
    bool hot, pressed, halo;
    std::uint32_t top, bottom;
  } cases[] = {{false, false, false, 0x78f6ff, 0x3ed3e3},
               {true, false, true, 0xa8faff, 0x5ff3ff},
               {false, true, false, 0x33b9c7, 0x2aa3b1},
               {true, true, true, 0x33b9c7, 0x2aa3b1}};
  const Canvas g = ground(200, 80);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    Canvas canvas = ground(200, 80);
    Plate(canvas, c.hot, c.pressed, false, false, false, 30, 20, 120, 40, 1);
    const Color col = Linear(0, 20, 0, 60, Rgb(c.top), Rgb(c.bottom))(80.5, 40.5);
    expectPixel(canvas, 80, 40, {col.R, col.G, col.B, 1});
    EXPECT_EQ(!samePixel(canvas, g, 26, 40), c.halo);
    // The highlight runs along the top edge from the end of the cut to the right edge.
    float top[4] = {0, 0, 0, 1};
    const Color edge = Linear(0, 20, 0, 60, Rgb(c.top), Rgb(c.bottom))(80.5, 20.5);
    top[0] = edge.R, top[1] = edge.G, top[2] = edge.B;
    over(top, White, 0.55f);
    expectPixel(canvas, 80, 20, top);
    expectPixel(canvas, 149, 20, top);
  }
}

// The halo of a hot plate is wider than the room around the plate: it fades out on the way
// to the canvas edge, where nothing of it is left, instead of ending in a straight cut.
TEST(Plate, HaloFadesToNothingAtTheCanvasEdge) {
  for (const double k : {1.0, 1.5}) {
    SCOPED_TRACE(k);
    const std::int64_t W = std::llround(212 * k), H = std::llround(74 * k);
    const double J = std::round(12 * k);
    const Canvas g = ground(W, H);
    Canvas canvas = ground(W, H);
    Plate(canvas, true, false, false, false, false, J, J, W - 2 * J, H - 2 * J, k);
    for (std::int64_t x = 0; x < W; ++x) {
      EXPECT_TRUE(samePixel(canvas, g, x, 0) && samePixel(canvas, g, x, H - 1)) << x;
    }
    for (std::int64_t y = 0; y < H; ++y) {
      EXPECT_TRUE(samePixel(canvas, g, 0, y) && samePixel(canvas, g, W - 1, y)) << y;
    }
    // Light rises steadily from the edge towards the plate.
    const std::int64_t mid = H / 2;
    float last = px(canvas, 0, mid)[1];
    for (std::int64_t x = 1; x < static_cast<std::int64_t>(J) - 1; ++x) {
      EXPECT_GE(px(canvas, x, mid)[1], last) << x;
      last = px(canvas, x, mid)[1];
    }
    EXPECT_GT(last, px(g, 0, mid)[1] + 0.02f) << "a visible halo next to the plate";
  }
}

TEST(Plate, FocusRingStandsFourPixelsOutside) {
  Canvas c = ground(200, 80);
  Plate(c, false, false, true, false, true, 30, 20, 120, 40, 1);
  const Canvas g = ground(200, 80);
  // The ring's band runs from x = 26 to 27.5 at k = 1, with a cut of 11 + 4 (2 - sqrt 2).
  expectPixel(c, 26, 40, {Ice.R, Ice.G, Ice.B, 1});
  EXPECT_TRUE(samePixel(c, g, 25, 40));
  EXPECT_FALSE(samePixel(c, g, 27, 40));
  EXPECT_TRUE(samePixel(c, g, 28, 40));
  EXPECT_TRUE(samePixel(c, g, 26, 16));  // in the corner cut
  expectPixel(c, 26 + 14, 16, {Ice.R, Ice.G, Ice.B, 1});
  const double cut = 11 + 4 * (2 - std::sqrt(2.0));
  EXPECT_NEAR(cut, 13.343, 1e-3);
  EXPECT_TRUE(samePixel(c, g, 26 + 10, 16));
}

TEST(Track, DeterminateBarAndDot) {
  const float steel[4] = {Steel.R, Steel.G, Steel.B, 1}, cyan[4] = {Cyan.R, Cyan.G, Cyan.B, 1};
  Canvas half = ground(240, 20);
  Track(half, false, 10, 8, 200, 1, 0.5, 0);
  expectPixel(half, 60, 8, cyan);
  expectPixel(half, 150, 8, steel);
  expectPixel(half, 209, 9, steel);
  EXPECT_GT(px(half, 110, 8)[0], 0.95f);  // the white dot, centred at x = 110
  EXPECT_GT(px(half, 110, 4)[2], px(ground(240, 20), 110, 4)[2]);  // and its glow

  Canvas full = ground(240, 20);
  Track(full, false, 10, 8, 200, 1, 1.7, 0);
  expectPixel(full, 150, 8, cyan);
  EXPECT_GT(px(full, 209, 8)[0], 0.95f);

  Canvas empty = ground(240, 20);
  Track(empty, false, 10, 8, 0, 1, 0.5, 0);
  EXPECT_GT(px(empty, 10, 8)[0], 0.95f);  // no groove to speak of, the dot at x
  EXPECT_EQ(px(empty, 40, 8)[0], kGround.R);
}

TEST(Track, MovingComet) {
  Canvas groove = ground(240, 20);
  Box(groove, 10, 8, 200, 2, Steel);

  Canvas start = ground(240, 20);
  Track(start, false, 10, 8, 200, 1, -1, 0);
  EXPECT_EQ(start.Pix, groove.Pix);

  Canvas middle = ground(240, 20), still = ground(240, 20);
  Track(middle, false, 10, 8, 200, 1, -1, 0.5);
  Track(still, true, 10, 8, 200, 1, -1, 0.9);
  EXPECT_EQ(middle.Pix, still.Pix);
  // Tail from x + 0.35 w = 80 to the head at x + 0.65 w = 140.
  EXPECT_TRUE(samePixel(middle, groove, 78, 8));
  EXPECT_FALSE(samePixel(middle, groove, 82, 8));
  EXPECT_GT(px(middle, 140, 8)[0], 0.95f);

  // Past the end the tail slides out along the track, without a head dot.
  Canvas late = ground(240, 20);
  Track(late, false, 10, 8, 200, 1, -1, 0.9);
  EXPECT_FALSE(samePixel(late, groove, 205, 8));
  for (std::int64_t y = 0; y < 20; ++y) {
    for (std::int64_t x = 0; x < 240; ++x) {
      if (y < 8 || y > 9) {
        ASSERT_TRUE(samePixel(late, groove, x, y)) << x << "," << y;
      }
    }
  }
  Canvas gone = ground(240, 20);
  Track(gone, false, 10, 8, 200, 1, -1, 1);
  EXPECT_EQ(gone.Pix, groove.Pix);
}

TEST(Chevron, PointsRightWithSquareCaps) {
  Canvas c = ground(30, 30);
  Chevron(c, 10, 15, 10, 1, White);
  const Canvas g = ground(30, 30);
  EXPECT_GT(px(c, 14, 14)[0], 0.5f);  // near the point (15, 15)
  EXPECT_TRUE(samePixel(c, g, 17, 15));
  EXPECT_TRUE(samePixel(c, g, 7, 10));
  EXPECT_FALSE(samePixel(c, g, 9, 9));  // the cap reaches 0.8 beyond (10, 10)
  EXPECT_TRUE(samePixel(c, g, 11, 15));  // the arms open to the left
  for (std::int64_t r = 0; r < 8; ++r) {
    for (std::int64_t x = 0; x < 30; ++x) {
      for (int ch = 0; ch < 4; ++ch) {
        ASSERT_NEAR(px(c, x, 15 + r)[ch], px(c, x, 14 - r)[ch], 1e-5) << x << "," << r;
      }
    }
  }
}

TEST(Ring, CutZeroIsARectangularOutline) {
  Canvas c = ground(20, 20);
  Ring(c, 2, 2, 10, 10, 0, 1, Ember);
  const float ember[4] = {Ember.R, Ember.G, Ember.B, 1};
  expectPixel(c, 2, 2, ember);
  expectPixel(c, 11, 11, ember);
  EXPECT_TRUE(samePixel(c, ground(20, 20), 5, 5));
}

}  // namespace
}  // namespace sk::art
