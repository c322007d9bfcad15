// Surfaces, text measurement and output, fonts and palettes, under Wine.
#include <string>

#include "tests/ui/presentation_fixture.h"

namespace sk::launcher::testing {
namespace {

TEST(Surface, SizeLayoutAndLifetime) {
  // A zero or negative side gives an empty optional rather than a surface without pixels.
  EXPECT_FALSE(newSurface(0, 10).has_value());
  EXPECT_FALSE(newSurface(10, -1).has_value());
  std::optional<surface> none;
  free(none);  // nothing to do

  auto s = newSurface(3, 2);
  ASSERT_TRUE(s.has_value());
  // 3 x 2 pixels at 4 bytes each, with no padding between the rows.
  EXPECT_EQ(s->bits.size(), 24u);
  // GDI drawing on the surface's DC lands in bits: B, G, R per pixel, rows top-down.
  SetPixel(s->dc, 0, 0, RGB(10, 20, 30));
  SetPixel(s->dc, 0, 1, RGB(1, 2, 3));
  // GDI may hold drawing calls back in a batch, so they must be flushed before the bits are read
  // directly.
  GdiFlush();
  EXPECT_EQ((std::array{s->bits[0], s->bits[1], s->bits[2]}), (std::array<std::uint8_t, 3>{30, 20, 10}));
  // The second row starts after 3 pixels of 4 bytes, at index 12. A bottom-up bitmap would have
  // put the first row's colour here.
  EXPECT_EQ((std::array{s->bits[12], s->bits[13], s->bits[14]}), (std::array<std::uint8_t, 3>{3, 2, 1}));
  // The DIB section is what the DC holds until free puts the old bitmap back.
  EXPECT_EQ(GetCurrentObject(s->dc, OBJ_BITMAP), s->bitmap);
  // The handle is kept aside because free empties the optional, and the check below still needs
  // it.
  const HBITMAP bitmap = s->bitmap;
  free(s);
  EXPECT_FALSE(s.has_value());
  BITMAP info;
  EXPECT_EQ(GetObjectW(bitmap, sizeof info, &info), 0) << "the DIB section is deleted";
}

class Text : public presentation {};

TEST_F(Text, MeasureCountsTrackingBetweenCharacters) {
  // These copies share the fixture's font handle and differ only in tracking, so they must not be
  // deleted here.
  font plain = u.fonts.label;
  plain.tracking = 0;
  font tracked = plain;
  tracked.tracking = 5;
  EXPECT_EQ(u.measure(tracked, ""), 0);
  const int w1 = u.measure(plain, "ABCD");
  EXPECT_GT(w1, 0);
  // Four characters have three gaps between them, so a tracking of 5 adds 15. Nothing is added
  // after the last one, which is why a single character below measures the same with and without
  // tracking.
  EXPECT_EQ(u.measure(tracked, "ABCD"), w1 + 3 * 5);
  EXPECT_EQ(u.measure(tracked, "A"), u.measure(plain, "A"));
  // measure leaves the measuring DC as it found it.
  EXPECT_EQ(GetTextCharacterExtra(u.measureDC), 0);
  // The label font must not stay selected, since a font should be out of every DC before its
  // handle is deleted.
  EXPECT_NE(GetCurrentObject(u.measureDC, OBJ_FONT), u.fonts.label.handle);
}

TEST_F(Text, WrapHeightIsCappedAtMaxLines) {
  const std::string longText =
      "Only changed chunks download, and the installed version stays playable until the "
      "update is verified; closing the launcher pauses it and the next start resumes it.";
  const font& body = u.fonts.body;
  EXPECT_EQ(u.wrapHeight(body, "", 440, 2), 0);
  // At a width of 200 the text needs at least three lines, so the limit decides the height here
  // and again below with a limit of 3.
  EXPECT_EQ(u.wrapHeight(body, longText, 200, 2), 2 * body.line);
  const int one = u.wrapHeight(body, "Ready.", 440, 3);
  EXPECT_GT(one, 0);
  EXPECT_LE(one, body.line);
  EXPECT_EQ(u.wrapHeight(body, longText, 200, 3), 3 * body.line);
}

TEST_F(Text, TextAtPutsTheBaselineAtY) {
  ownedSurface s(newSurface(80, 60));
  ASSERT_TRUE(s);
  // White text on black lets a single channel tell ink from ground in the scans below.
  std::fill(s->bits.begin(), s->bits.end(), 0);
  textAt(s->dc, u.fonts.button, "H", art::White, 10, 40);
  GdiFlush();
  int top = -1, bottom = -1;
  for (int y = 0; y < s->h; ++y) {
    for (int x = 0; x < s->w; ++x) {
      if (pixel(*s, x, y).g > 128) {
        if (top < 0) top = y;
        bottom = y;
      }
    }
  }
  // The baseline at y = 40 is a boundary between rows, so the lowest inked row is 39.
  EXPECT_EQ(bottom, 39) << "the capital stands on the baseline";
  // The height is counted from the baseline, so 40 - top is the number of rows the letter spans.
  // The slack allows for fitting its outline to whole pixels.
  EXPECT_NEAR(40 - top, u.fonts.button.cap, 2.5) << "and rises by about the cap height";
  // textBox draws from the top of its rectangle, without tracking.
  std::fill(s->bits.begin(), s->bits.end(), 0);
  textBox(s->dc, u.fonts.button, "H", art::White, RECT{10, 5, 80, 60}, DT_SINGLELINE | DT_NOPREFIX);
  GdiFlush();
  int boxTop = -1;
  for (int y = 0; y < s->h && boxTop < 0; ++y) {
    for (int x = 0; x < s->w; ++x) {
      if (pixel(*s, x, y).g > 128) {
        boxTop = y;
        break;
      }
    }
  }
  EXPECT_GE(boxTop, 5);
  // The letter has to begin above the font's baseline, which lies at 5 + ascent when drawing
  // starts from the top.
  EXPECT_LT(boxTop, 5 + u.fonts.button.ascent);
}

TEST_F(Text, FontsAtEachScale) {
  struct row {
    UINT dpi;
    const font* f;
    LONG height;
    int tracking;
    double cap;
  };
  at(96);
  // A negative height asks GDI for the size of the letters without the line's internal leading.
  // The cap height is a fixed part of that size: 0.75 for the first four fonts (12 * 0.75 = 9) and
  // 0.698 for the other three (32 * 0.698 = 22.336).
  for (const row r : {row{96, &u.fonts.wordmark, -15, 5, 11.25}, row{96, &u.fonts.button, -12, 2, 9},
                      row{96, &u.fonts.label, -10, 2, 7.5}, row{96, &u.fonts.small_, -9, 2, 6.75},
                      row{96, &u.fonts.headline, -32, 0, 22.336}, row{96, &u.fonts.body, -15, 0, 10.47},
                      row{96, &u.fonts.mono, -13, 0, 9.074}}) {
    LOGFONTW lf{};
    ASSERT_NE(GetObjectW(r.f->handle, sizeof lf, &lf), 0);
    EXPECT_EQ(lf.lfHeight, r.height);
    EXPECT_EQ(lf.lfWeight, FW_NORMAL);
    EXPECT_EQ(lf.lfQuality, CLEARTYPE_QUALITY);
    EXPECT_EQ(r.f->tracking, r.tracking);
    EXPECT_NEAR(r.f->cap, r.cap, 1e-9);
    EXPECT_GT(r.f->line, 0);
    EXPECT_GT(r.f->ascent, 0);
  }
  // The rows point at the font records in u.fonts, so after this call they must yield the handles
  // made for the new scale.
  at(144);
  // The height is rounded but the cap is not: the wordmark is 15 * 1.5 = 22.5, giving a height of
  // -23 and a cap of 22.5 * 0.75 = 16.875. Tracking cannot be scaled from the whole numbers at 96
  // DPI either, as label stays at 2 while small_ goes from 2 to 3.
  for (const row r : {row{144, &u.fonts.wordmark, -23, 8, 16.875}, row{144, &u.fonts.label, -15, 2, 11.25},
                      row{144, &u.fonts.small_, -14, 3, 10.125}}) {
    LOGFONTW lf{};
    ASSERT_NE(GetObjectW(r.f->handle, sizeof lf, &lf), 0);
    EXPECT_EQ(lf.lfHeight, r.height);
    EXPECT_EQ(r.f->tracking, r.tracking);
    EXPECT_NEAR(r.f->cap, r.cap, 1e-9);
  }
}

TEST_F(Text, FaceNamesAreCutAndUnknownFacesFallBack) {
  const std::wstring longName(40, L'Q');
  const font f = u.makeFont(longName, 15, 0.75, 0);
  LOGFONTW lf{};
  ASSERT_NE(GetObjectW(f.handle, sizeof lf, &lf), 0);
  // LOGFONTW has room for 32 characters including the closing null, so 31 of the 40 remain.
  EXPECT_EQ(std::wstring(lf.lfFaceName), std::wstring(31, L'Q'));
  // A face nobody registered still gives a usable font (GDI's fallback).
  EXPECT_GT(f.line, 0);
  EXPECT_GT(u.measure(f, "FALLBACK"), 0);
  // This font is not in u.fonts, so TearDown would not delete it.
  DeleteObject(f.handle);
}

TEST(Palette, NormalAndHighContrast) {
  const palette n = normalPalette();
  EXPECT_EQ(n.ground, art::Night);
  EXPECT_EQ(n.text, art::Ice);
  EXPECT_EQ(n.sub, art::Mist);
  EXPECT_EQ(n.dim, art::Slate);
  EXPECT_EQ(n.disabled, art::Rgb(0x638393));
  EXPECT_EQ(n.accent, art::Cyan);
  EXPECT_EQ(n.onAccent, art::Night);
  EXPECT_EQ(n.warn, art::Amber);
  EXPECT_EQ(n.bad, art::Ember);
  EXPECT_EQ(n.hairline, art::Steel);

  // Colours are compared as floats for exact equality, so each byte is divided by 255.0f to give
  // the expected channel.
  const auto sys = [](int index) {
    const COLORREF c = GetSysColor(index);
    return art::Color{GetRValue(c) / 255.0f, GetGValue(c) / 255.0f, GetBValue(c) / 255.0f, 1};
  };
  const palette h = highContrastPalette();
  // Six roles share the window text colour, so warnings and errors do not stand out by colour in
  // high contrast.
  for (const art::Color c : {h.text, h.sub, h.dim, h.warn, h.bad, h.hairline}) {
    EXPECT_EQ(c, sys(COLOR_WINDOWTEXT));
  }
  EXPECT_EQ(h.ground, sys(COLOR_WINDOW));
  EXPECT_EQ(h.disabled, sys(COLOR_GRAYTEXT));
  EXPECT_EQ(h.accent, sys(COLOR_HIGHLIGHT));
  EXPECT_EQ(h.onAccent, sys(COLOR_HIGHLIGHTTEXT));

  // readSystem builds the palette from constants each time: Wine runs without high contrast.
  ui u;
  // Starting from the high-contrast palette makes sure that the values checked below were written
  // by readSystem.
  u.pal = h;
  u.readSystem();
  EXPECT_FALSE(u.contrast);
  EXPECT_EQ(u.pal.text, art::Ice);
  EXPECT_EQ(u.pal.disabled, n.disabled);
}

}  // namespace
}  // namespace sk::launcher::testing
