/*
 * Pins down the software rasteriser from colours to output bytes: compositing on a premultiplied
 * float Canvas, dithered conversion, scan conversion of a Path into a Mask, brushes and blur. The
 * usual course is Path to Rasterize to Mask, optionally Blur, then Fill, Glow or Clip on the
 * Canvas, and finally PutBGRA or Image. Many comparisons are exact on floats, so even reordering
 * arithmetic in the rasteriser can break them. Random inputs use fixed seeds, which makes a
 * failure repeatable.
 */
#include "launcher/art/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tests/art/art_test_util.h"

namespace sk::art {
namespace {

using testing::cov;
using testing::px;

// ---- colours ----

TEST(Colors, RgbDividesEachByteBy255) {
  const Color c = Rgb(0x5FF3FF);
  EXPECT_EQ(c.R, 95.0f / 255.0f);
  EXPECT_EQ(c.G, 243.0f / 255.0f);
  EXPECT_EQ(c.B, 1.0f);
  EXPECT_EQ(c.A, 1.0f);
  EXPECT_EQ(Night, (Color{3.0f / 255, 5.0f / 255, 10.0f / 255, 1}));
}

TEST(Colors, COLORREFRoundsHalfAwayAndClamps) {
  // The packed value has red in the lowest byte and blue in the third, so 0x123456 comes out as
  // 0x563412. Channels beyond 0 to 1 are clamped: 1.7 gives 255 and -0.2 gives 0.
  struct Case {
    Color c;
    std::uint32_t want;
  } cases[] = {
      {{1, 0.5f, 0, 0.3f}, 0x000080FF},  // 127.5 rounds up; alpha plays no part
      {{1.7f, -0.2f, 0, 1}, 0x000000FF},
      {{0, 0, 1, 0}, 0x00FF0000},
      {Rgb(0x123456), 0x00563412},
  };
  for (const auto& c : cases) EXPECT_EQ(c.c.COLORREF(), c.want) << c.c.hex();
}

TEST(Colors, MixInterpolatesEveryChannelWithoutClamping) {
  const Color a{0, 0.2f, 1, 0}, b{1, 0.4f, 0, 1};
  EXPECT_EQ(Mix(a, b, 0), a);
  EXPECT_EQ(Mix(a, b, 1), b);
  EXPECT_EQ(Mix(a, b, 0.5).A, 0.5f);
  // A factor outside 0 to 1 extrapolates: red is 0 + 1 * 2 = 2 and blue 1 - 1 * 2 = -1. Limiting
  // the range is left to the conversion to bytes.
  const Color beyond = Mix(a, b, 2);
  EXPECT_EQ(beyond.R, 2.0f);
  EXPECT_EQ(beyond.B, -1.0f);
  EXPECT_EQ(Mix(a, b, -1).R, -1.0f);
}

TEST(Colors, DerivedMarkColours) {
  EXPECT_EQ(markArm, Mix(Night, Cyan, 0.55));
  EXPECT_EQ(markCrease.A, 0.9f);
  EXPECT_EQ(markCrease.R, Mix(Cyan, White, 0.12).R);
  EXPECT_EQ(Cyan.Alpha(0.5).A, 0.5f);
  EXPECT_EQ(Cyan.Alpha(0.5).G, Cyan.G);
}

// ---- canvas and compositing ----

TEST(Canvas, NewCanvasPremultipliesTheFill) {
  const Canvas c = NewCanvas(2, 1, {1, 0, 0, 0.5f});
  EXPECT_EQ(c.Pix, (std::vector<float>{0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 0.5f}));
}

TEST(Canvas, CompositeSkipsFaintPixelsAndCallsTheBrushInOrder) {
  Canvas c = NewCanvas(4, 2, {0.2f, 0.2f, 0.2f, 1});
  const Canvas before = c;
  // The mask starts at x = 1 and is 3 wide, so its first entry belongs to canvas pixel (1, 0).
  // Coverage must exceed 0.0001 to count: 0.00011 still calls the brush, while 0.0001 and 0 do
  // not. The recorded calls also fix the row-by-row order and the sampling at pixel centres.
  Mask m{1, 0, 3, 2, {0.0001f, 0.5f, 0, 1, 0.00011f, 0}};
  std::vector<Point> calls;
  auto brush = [&calls](double x, double y) {
    calls.push_back({x, y});
    return Color{1, 1, 1, 1};
  };
  c.Fill(m, brush);
  EXPECT_EQ(calls, (std::vector<Point>{{2.5, 0.5}, {1.5, 1.5}, {2.5, 1.5}}));
  EXPECT_EQ(px(c, 1, 0)[0], px(before, 1, 0)[0]);  // coverage exactly 0.0001: untouched
  EXPECT_FLOAT_EQ(px(c, 2, 0)[0], 0.2f * 0.5f + 0.5f);
  EXPECT_EQ(px(c, 1, 1)[0], 1.0f);                   // a = 1 replaces the pixel
  EXPECT_EQ(px(c, 1, 1)[3], 1.0f);
}

TEST(Canvas, GlowAddsLightAndKeepsAlpha) {
  Canvas c = NewCanvas(2, 1, {0, 0, 0, 0.25f});
  const Mask m{0, 0, 2, 1, {1, 0.5f}};
  c.Glow(m, Solid({1, 0.5f, 0, 1}), 3);
  c.Glow(m, Solid({1, 0.5f, 0, 1}), 3);
  // Each call adds colour * coverage * strength, 1 * 1 * 3 for red here, and two calls accumulate
  // to 6. The neighbour with coverage 0.5 reaches 3.
  EXPECT_EQ(px(c, 0, 0)[0], 6.0f);  // far above 1 and above alpha; clamped only on output
  EXPECT_EQ(px(c, 0, 0)[1], 3.0f);
  EXPECT_EQ(px(c, 1, 0)[0], 3.0f);
  EXPECT_EQ(px(c, 0, 0)[3], 0.25f);
  EXPECT_EQ(px(c, 1, 0)[3], 0.25f);
}

// Brushes whose colour depends only on y are evaluated once per row; the pictures must be the
// same as with one call per pixel.
TEST(Canvas, RowConstantBrushesMatchPerPixelEvaluation) {
  Path p;
  p.Ellipse(20, 15, 17, 11);
  p.Rect(2, 2, 5, 25);
  const Mask m = p.Rasterize(40, 30, 1);
  Mask blurred = m;
  blurred.Blur(3);
  const LinearBrush vertical = Linear(0, 3, 0, 27, Rgb(0x33b9c7), Cyan.Alpha(0.6));
  const SolidBrush solid = Solid(Amber.Alpha(0.7));
  ASSERT_TRUE(vertical.rowConstant());
  // This gradient's axis leans from x = 0 to 5, so its colour changes along a row and it must not
  // take the once-per-row route.
  ASSERT_FALSE(Linear(0, 3, 5, 27, Night, Cyan).rowConstant());
  // Wrapping the brush in a plain lambda hides rowConstant(), so composite has to call it for
  // every pixel.
  auto perPixel = [](const auto& brush) { return [brush](double x, double y) { return brush(x, y); }; };

  for (bool add : {false, true}) {
    // The cast gives both pointers the same type, without which the braced list would not compile.
    for (const Mask* mask : {&m, static_cast<const Mask*>(&blurred)}) {
      Canvas a = NewCanvas(40, 30, Rgb(0x0b1a22).Alpha(0.8)), b = a;
      a.composite(*mask, vertical, add, 0.7f);
      b.composite(*mask, perPixel(vertical), add, 0.7f);
      // Composited over the result of the first pass, so this also covers a destination that
      // already varies, and a strength above 1.
      a.composite(*mask, solid, add, 1.3f);
      b.composite(*mask, perPixel(solid), add, 1.3f);
      EXPECT_EQ(a.Pix, b.Pix) << "add " << add;
    }
  }
}

TEST(Canvas, ClipMultipliesByCoverageAndClearsOutside) {
  Canvas c = NewCanvas(3, 2, {1, 1, 1, 1});
  // The mask covers only column 1. Alpha is scaled along with the colours, which keeps the pixel
  // premultiplied, and columns 0 and 2 are cleared because they lie outside the mask. By the same
  // rule an empty mask, below, wipes the whole canvas.
  c.Clip(Mask{1, 0, 1, 2, {0.5f, 1}});
  EXPECT_EQ(c.Pix, (std::vector<float>{0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0,  //
                                        0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}));
  Canvas d = NewCanvas(3, 2, {1, 1, 1, 1});
  d.Clip(Mask{});
  EXPECT_EQ(d.Pix, std::vector<float>(24, 0.0f));
}

// ---- conversion to bytes ----

TEST(Quant, BytesComeBackInEveryDitherCell) {
  for (int b = 0; b < 256; ++b) {
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        // Dithering must never disturb a value that is already an exact byte, whichever matrix
        // entry applies. The offsets 8 and 4 are multiples of the 4-pixel period, so they also
        // confirm that the pattern repeats.
        ASSERT_EQ(quant(static_cast<float>(b) / 255.0f, x + 8, y + 4), b) << x << "," << y;
      }
    }
  }
}

TEST(Quant, HalfSplitsByMatrixEntryAndOutOfRangeClamps) {
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const float entry = bayer[static_cast<std::size_t>(y * 4 + x)];
      // 0.5 * 255 is 127.5, halfway between two bytes, so the matrix entry alone decides which one
      // is chosen. Out-of-range values and NaN must land on a valid byte in every cell.
      EXPECT_EQ(quant(0.5f, x, y), entry < 8 ? 127 : 128) << x << "," << y;
      EXPECT_EQ(quant(0, x, y), 0);
      EXPECT_EQ(quant(-3, x, y), 0);
      EXPECT_EQ(quant(1, x, y), 255);
      EXPECT_EQ(quant(7.5f, x, y), 255);
      EXPECT_EQ(quant(std::nanf(""), x, y), 0);
    }
  }
}

TEST(Bgra, FromBGRAThenPutBGRAKeepsEveryColourByte) {
  const std::int64_t w = 64, h = 16;
  std::vector<std::uint8_t> in(4 * w * h);
  // A row is 256 bytes long and 7 * 256 is a multiple of 256, so without the i / 256 term all rows
  // would be identical and a mix-up between rows would go unnoticed.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  const Canvas c = FromBGRA(in, w, h);
  EXPECT_EQ(px(c, 0, 0)[0], static_cast<float>(in[2]) / 255.0f);
  EXPECT_EQ(px(c, 0, 0)[3], 1.0f);
  std::vector<std::uint8_t> out(in.size());
  c.PutBGRA(out);
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The source alpha byte is ignored: FromBGRA makes every pixel opaque and PutBGRA writes 255.
    ASSERT_EQ(out[i], i % 4 == 3 ? 255 : in[i]) << i;
  }
}

TEST(Bgra, PutBGRAClampsGlowAndDithersHalf) {
  Canvas c = NewCanvas(4, 4, {0.5f, 0.5f, 0.5f, 1});
  c.Glow(Mask{0, 0, 1, 1, {1}}, Solid({1, 0, 0, 1}), 3);  // red 3.5 at (0, 0)
  std::vector<std::uint8_t> out(64);
  c.PutBGRA(out);
  EXPECT_EQ(out[2], 255);
  for (std::int64_t y = 0; y < 4; ++y) {
    for (std::int64_t x = 0; x < 4; ++x) {
      // Index 0 of each output pixel is blue, which the red glow left at 0.5, so every pixel still
      // shows the plain dither pattern.
      EXPECT_EQ(out[4 * (y * 4 + x)], quant(0.5f, x, y));
    }
  }
}

TEST(Bgra, PutBGRAIsQuantOfEveryChannelAtEveryWidth) {
  // Widths 1 to 9 reach both the four-pixel path and the pixels left over at a row's end.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-0.3f, 1.4f);
  for (std::int64_t w = 1; w <= 9; ++w) {
    Canvas c = NewCanvas(w, 5, {0, 0, 0, 1});
    for (auto& f : c.Pix) f = value(rng);
    // NaN and infinity go into the first pixel and negative infinity into the last one's blue.
    // Across the widths they meet both paths: below width 4 the first pixel is a leftover, from 4
    // on it belongs to a group of four.
    c.Pix[1] = std::nanf("");
    c.Pix[2] = INFINITY;
    c.Pix[4 * w * 5 - 2] = -INFINITY;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(4 * w * 5));
    c.PutBGRA(out);
    for (std::int64_t y = 0; y < 5; ++y) {
      for (std::int64_t x = 0; x < w; ++x) {
        const float* p = &c.Pix[static_cast<std::size_t>(4 * (y * w + x))];
        const std::uint8_t* o = &out[static_cast<std::size_t>(4 * (y * w + x))];
        // The canvas stores R, G, B, A and the output B, G, R, A, hence the crossed indices 0 and
        // 2.
        ASSERT_EQ(o[0], quant(p[2], x, y)) << w << ": " << x << ", " << y;
        ASSERT_EQ(o[1], quant(p[1], x, y)) << w << ": " << x << ", " << y;
        ASSERT_EQ(o[2], quant(p[0], x, y)) << w << ": " << x << ", " << y;
        ASSERT_EQ(o[3], 255);
      }
    }
  }
}

TEST(Image, UnpremultipliesDithersAndRoundsAlpha) {
  Canvas c = NewCanvas(4, 4, {0, 0, 0, 0});
  for (std::int64_t y = 0; y < 4; ++y) {
    for (std::int64_t x = 0; x < 4; ++x) {
      float* p = c.Pix.data() + 4 * (y * 4 + x);
      if ((x + y) % 2 == 0) {
        // Divided by its alpha of 0.5 this pixel becomes 0.5, 1 and 0. Colour is then dithered, so
        // red is 127 or 128 depending on the position, but alpha is simply rounded: 127.5 gives
        // 128 everywhere.
        p[0] = 0.25f, p[1] = 0.5f, p[2] = 0, p[3] = 0.5f;
      } else {
        p[0] = 0.7f, p[1] = 0.3f, p[2] = 2, p[3] = (x == 1 ? 0.0f : -0.5f);  // alpha <= 0
      }
    }
  }
  const RgbaImage img = c.Image();
  ASSERT_EQ(img.Pix.size(), 64u);
  for (std::int64_t y = 0; y < 4; ++y) {
    for (std::int64_t x = 0; x < 4; ++x) {
      const std::uint8_t* o = img.Pix.data() + 4 * (y * 4 + x);
      if ((x + y) % 2 == 0) {
        EXPECT_EQ(o[0], quant(0.5f, x, y));
        EXPECT_TRUE(o[0] == 127 || o[0] == 128);
        EXPECT_EQ(o[1], 255);
        EXPECT_EQ(o[2], 0);
        EXPECT_EQ(o[3], 128);
      } else {
        // With alpha at or below zero there is nothing to divide by, so all four bytes must be 0
        // whatever the colour holds.
        EXPECT_EQ(o[0] | o[1] | o[2] | o[3], 0) << x << "," << y;
      }
    }
  }
}

// ---- paths and scan conversion ----

void expectMask(const Mask& m, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                const std::vector<float>& want) {
  // A failed ASSERT leaves only this helper, not the calling test. The size is checked before the
  // loop because the loop indexes both vectors.
  ASSERT_EQ(m.X, x);
  ASSERT_EQ(m.Y, y);
  ASSERT_EQ(m.W, w);
  ASSERT_EQ(m.H, h);
  ASSERT_EQ(m.A.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(m.A[i], want[i], 1e-6) << "pixel " << i;
}

TEST(Rasterize, RectangleOnPixelBoundaries) {
  Path p;
  p.Rect(1, 1, 2, 2);
  expectMask(p.Rasterize(4, 4, 1), 0, 0, 4, 4, {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0});
}

TEST(Rasterize, RectangleAcrossPixelCentres) {
  Path p;
  p.Rect(0.5, 0, 1, 1);
  // The rectangle runs from x = 0.5 to 1.5 and covers half of pixels 0 and 1. The padding of 1
  // extends the mask to 3 x 2 on the right and below; on the left and above the canvas edge stops
  // it.
  expectMask(p.Rasterize(4, 4, 1), 0, 0, 3, 2, {0.5f, 0.5f, 0, 0, 0, 0});
}

TEST(Rasterize, TriangleDiagonalIsHalfCovered) {
  Path p;
  const Point tri[] = {{0, 0}, {4, 0}, {0, 4}};
  p.Add(tri);
  const Mask m = p.Rasterize(4, 4, 0);
  std::vector<float> want;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) want.push_back(i + j < 3 ? 1.0f : i + j == 3 ? 0.5f : 0.0f);
  }
  expectMask(m, 0, 0, 4, 4, want);
}

TEST(Rasterize, HolesCancelAndALoneHoleIsFilled) {
  const Point hole[] = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
  Path p;
  p.Rect(0, 0, 4, 4);
  p.Hole(hole);
  // The hole runs in the opposite direction to the outer contour, so their signed contributions
  // add up to zero where they overlap. On its own, as below, a hole has only a negative sum, and
  // coverage takes its magnitude.
  expectMask(p.Rasterize(4, 4, 0), 0, 0, 4, 4, {1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1});
  EXPECT_LE(area(p.contours()[1]), 0);

  Path lone;
  lone.Hole(hole);
  const Mask m = lone.Rasterize(4, 4, 0);
  // cov counts from the mask's own corner; without padding the mask starts at (1, 1), so this is
  // canvas pixel (1, 1).
  EXPECT_FLOAT_EQ(cov(m, 0, 0), 1);
  EXPECT_FLOAT_EQ(cov(m, 1, 1), 1);
}

TEST(Rasterize, OverlappingOuterContoursGiveFullNotDoubleCoverage) {
  Path p;
  p.Rect(0, 0, 3, 1);
  p.Rect(1, 0, 3, 1);
  // Columns 1 and 2 are wound twice and are limited to 1, so overlapping shapes can be drawn as
  // one path.
  expectMask(p.Rasterize(4, 1, 0), 0, 0, 4, 1, {1, 1, 1, 1});
}

TEST(Rasterize, ClipsToTheCanvas) {
  Path left;
  left.Rect(-2, 0, 3, 1);
  // Only the part from x = 0 to 1 is on the canvas. What lies to the left must neither be lost
  // from pixel 0 nor raise it above 1, and column 1 is just padding.
  expectMask(left.Rasterize(4, 4, 1), 0, 0, 2, 2, {1, 0, 0, 0});

  Path outside;
  outside.Rect(4, 0, 2, 2);
  const Mask m = outside.Rasterize(4, 4, 0);
  EXPECT_EQ(m.W, 0);
  EXPECT_TRUE(m.A.empty());
  Canvas c = NewCanvas(4, 4, Cyan);
  const Canvas before = c;
  c.FillPath(outside, Solid(Ember));  // padded into the canvas, with no coverage there
  EXPECT_EQ(c.Pix, before.Pix);

  EXPECT_EQ(Path().Rasterize(4, 4, 1).W, 0);
}

// The coverage of a polygon inside the mask adds up to its area, for any edge slopes.
TEST(Rasterize, CoverageSumsToTheArea) {
  std::mt19937 rng(7);
  // A radius below 19 around a centre between 20 and 44 keeps each star within the 64 x 64 canvas,
  // so clipping takes nothing away. The angles rise steadily, so the outline never crosses itself
  // and no coverage is lost to the limit of 1.
  std::uniform_real_distribution<double> radius(3, 19), centre(20, 44);
  for (int round = 0; round < 40; ++round) {
    const double cx = centre(rng), cy = centre(rng);
    std::vector<Point> star;
    const int n = 3 + round % 9;
    for (int i = 0; i < n; ++i) {
      const double angle = i * 2 * std::numbers::pi / n;
      const double r = radius(rng);
      star.push_back({cx + std::cos(angle) * r, cy + std::sin(angle) * r});
    }
    Path p;
    p.Add(star);
    const Mask m = p.Rasterize(64, 64, 1);
    double sum = 0;
    for (float a : m.A) sum += a;
    // area returns twice the signed area, hence fabs and the division by 2. The tolerance grows
    // with the sum, as the rounding errors of the added floats do.
    EXPECT_NEAR(sum, std::fabs(area(star)) / 2, 1e-4 * sum) << "round " << round;
  }
}

TEST(Path, AddKeepsCopiesWithTheRequestedOrientation) {
  std::vector<Point> ccw = {{0, 0}, {0, 2}, {2, 2}, {2, 0}};
  ASSERT_LT(area(ccw), 0);
  Path p;
  p.Add(ccw);
  p.Hole(ccw);
  p.Add(std::vector<Point>{{0, 0}, {1, 1}});  // too few points
  // Changed after the calls on purpose: the path must hold its own points, so the stored hole
  // still begins at (0, 0).
  ccw[0] = {9, 9};
  ASSERT_EQ(p.contours().size(), 2u);
  EXPECT_GT(area(p.contours()[0]), 0);
  EXPECT_EQ(p.contours()[1][0], (Point{0, 0}));
}

TEST(Path, ChamferLimitsTheCutToHalfTheShorterSide) {
  // The shorter side is 8, so the requested cut of 100 becomes 4. Only the top-left and
  // bottom-right corners are cut, and the points run clockwise on screen from the end of the first
  // cut.
  const auto pts = Chamfer(10, 20, 30, 8, 100);
  const std::array<Point, 6> want = {{{14, 20}, {40, 20}, {40, 24}, {36, 28}, {10, 28}, {10, 24}}};
  EXPECT_EQ(pts, want);
  EXPECT_EQ(Chamfer(0, 0, 30, 20, 5)[0], (Point{5, 0}));
}

TEST(Path, EllipseVertexCount) {
  struct Case {
    double rx, ry;
    std::size_t n;
  } cases[] = {{5, 5, 24}, {500, 500, 160}, {30, 20, 60}, {0.5, 0.1, 24}};
  // The count follows the larger radius within limits: 30 gives 60 points, while 5 and 500 would
  // give 10 and 1000 and are held at 24 and 160.
  for (const auto& c : cases) {
    Path p;
    p.Ellipse(0, 0, c.rx, c.ry);
    ASSERT_EQ(p.contours().size(), 1u);
    EXPECT_EQ(p.contours()[0].size(), c.n) << c.rx << " " << c.ry;
  }
}

TEST(Path, LineIsAThickRectangle) {
  Path none;
  // Without length there is no direction to build the rectangle along, so nothing is added.
  none.Line(3, 3, 3, 3, 2, 1);
  EXPECT_TRUE(none.contours().empty());

  Path p;
  p.Line(0, 5, 10, 5, 2, 0);
  // Built as (0, 6), (10, 6), (10, 4), (0, 4), which runs anticlockwise on screen, so stored
  // reversed.
  ASSERT_EQ(p.contours().size(), 1u);
  EXPECT_EQ(p.contours()[0], (std::vector<Point>{{0, 4}, {10, 4}, {10, 6}, {0, 6}}));
  const Mask m = p.Rasterize(12, 12, 0);
  EXPECT_EQ(m.Y, 4);
  EXPECT_EQ(m.H, 2);
  EXPECT_EQ(m.W, 10);
}

TEST(Brushes, LinearClampsAndDegeneratesToTheFirstColour) {
  const Color a{0, 0, 0, 1}, b{1, 1, 1, 1};
  const auto g = Linear(0, 10, 0, 20, a, b);
  EXPECT_EQ(g(5, 0), a);
  EXPECT_EQ(g(5, 15).R, 0.5f);
  EXPECT_EQ(g(5, 99), b);
  // Start and end coincide, so there is no axis to project on; the brush must fall back to the
  // first colour instead of dividing by zero.
  const auto flat = Linear(3, 3, 3, 3, a, b);
  EXPECT_EQ(flat(0, 0), a);
  EXPECT_EQ(flat(100, -7), a);
  EXPECT_EQ(Solid(b)(1, 2), b);
}

// ---- blur ----

// The box pass exactly as defined, one line at a time.
void boxLine(float* line, std::int64_t stride, std::int64_t count, std::int64_t n,
             std::vector<float>& scratch) {
  // Samples beyond either end count as zero, so light near a border fades out rather than being
  // reflected or repeated.
  auto at = [&](std::int64_t i) { return i >= 0 && i < count ? line[i * stride] : 0.0f; };
  const float inv = 1.0f / static_cast<float>(2 * n + 1);
  // The window holds 2n + 1 samples and slides along by adding the one that enters and subtracting
  // the one that leaves, so the cost does not depend on n.
  float sum = at(-n);
  for (std::int64_t i = -n + 1; i <= n; ++i) sum += at(i);
  for (std::int64_t j = 0; j < count; ++j) {
    scratch[static_cast<std::size_t>(j)] = sum * inv;
    // The parentheses matter: float addition is not associative, and the exact comparison with
    // Blur holds only if the difference is formed first.
    sum = sum + (at(j + n + 1) - at(j - n));
  }
  // Results wait in scratch until the line is finished, because the sliding sum still needs the
  // original values behind it.
  for (std::int64_t j = 0; j < count; ++j) line[j * stride] = scratch[static_cast<std::size_t>(j)];
}

void referenceBlur(Mask& m, double r) {
  const auto n = static_cast<std::int64_t>(std::round(r));
  if (n < 1 || m.W == 0) return;
  std::vector<float> scratch(static_cast<std::size_t>(std::max(m.W, m.H)));
  // Three box passes approximate a Gaussian. Each pass does all rows and then all columns; another
  // order would round differently and spoil the exact match.
  for (int pass = 0; pass < 3; ++pass) {
    for (std::int64_t i = 0; i < m.H; ++i) boxLine(m.A.data() + i * m.W, 1, m.W, n, scratch);
    for (std::int64_t j = 0; j < m.W; ++j) boxLine(m.A.data() + j, m.W, m.H, n, scratch);
  }
}

TEST(Blur, MatchesTheBoxPassesExactly) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(0, 1);
  struct Case {
    std::int64_t w, h;
    // The cases include a single pixel, radii that need rounding (2.6 to 3, 4.5 to 5) and a window
    // much longer than the side it crosses, radius 20 on a height of 3.
    double r;
  } cases[] = {{1, 1, 1}, {5, 37, 2}, {37, 5, 2.6}, {17, 33, 9}, {100, 3, 20}, {64, 48, 4.5}};
  for (const auto& c : cases) {
    Mask m{0, 0, c.w, c.h, std::vector<float>(static_cast<std::size_t>(c.w * c.h))};
    // Roughly 70 percent of the pixels are zero, so empty stretches and isolated values both
    // occur.
    for (float& a : m.A) a = value(rng) < 0.7f ? 0 : value(rng);
    Mask want = m;
    referenceBlur(want, c.r);
    m.Blur(c.r);
    EXPECT_EQ(m.A, want.A) << c.w << "x" << c.h << " r " << c.r;
  }
}

TEST(Blur, RadiusRoundsHalfAwayFromZero) {
  Mask m{0, 0, 5, 5, std::vector<float>(25)};
  // Index 12 is the centre of the 5 x 5 mask. A radius of 0.4 rounds to 0 and changes nothing,
  // while 0.5 rounds to 1 and must give the same result as a radius of 1.
  m.A[12] = 1;
  Mask same = m;
  same.Blur(0.4);
  EXPECT_EQ(same.A, m.A);
  Mask blurred = m;
  blurred.Blur(0.5);
  EXPECT_NE(blurred.A, m.A);
  Mask one = m;
  referenceBlur(one, 1);
  EXPECT_EQ(blurred.A, one.A);
  // Three passes of width 3 spread the light 3 pixels: the corners of the 5 x 5 are lit.
  EXPECT_GT(blurred.A[0], 0);
  Mask empty;
  empty.Blur(5);
  EXPECT_TRUE(empty.A.empty());
}

}  // namespace
}  // namespace sk::art
