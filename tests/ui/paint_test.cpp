// Painting the background and the owner-drawn controls into memory DCs, read back by pixel.
#include <string>

#include "launcher/art/ornaments.h"
#include "launcher/art/scene.h"
#include "launcher/ui_windows/layout.h"
#include "launcher/ui_windows/upper.h"
#include "tests/ui/presentation_fixture.h"

namespace sk::launcher::testing {
namespace {

const HWND kFakeHwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x4242));

// The position picks the part of the background behind the control, while w and h size the memory
// target. Fields not set here, such as enabled, keep their defaults.
widget make(int id, int kind, int x, int y, int w, int h) {
  widget c;
  c.id = id;
  c.kind = kind;
  c.hwnd = kFakeHwnd;
  c.x = x, c.y = y, c.w = w, c.h = h;
  c.shown = true;
  return c;
}

// The label is taken by value and copied into both text fields; only action is moved, so nothing
// is read after its move.
command cmd(std::string label, std::string action) {
  return {label, label, std::move(action), true, true};
}

// True when any pixel of the rectangle differs from the colour.
bool inked(const surface& s, int x0, int y0, int x1, int y1, const bgr& ground) {
  // The upper bounds are exclusive and nothing is clipped to the surface, so callers must stay
  // inside it. An empty rectangle gives false.
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (pixel(s, x, y) != ground) return true;
    }
  }
  return false;
}

// The leftmost and rightmost columns with ink in rows y0..y1, or -1.
std::pair<int, int> inkColumns(const surface& s, int y0, int y1, const bgr& ground, int from = 0) {
  int first = -1, last = -1;
  for (int x = from; x < s.w; ++x) {
    for (int y = y0; y < y1; ++y) {
      // Differences up to 24 count as ground, which leaves out the faintest anti-aliased edges.
      if (distance(pixel(s, x, y), ground) > 24) {
        if (first < 0) first = x;
        last = x;
        // One inked pixel settles the column, so the rest of its rows are skipped.
        break;
      }
    }
  }
  return {first, last};
}

// How much of colour c lies in the pixel over ground g, 0..1, from the strongest channel.
double share(const bgr& p, const bgr& g, const bgr& c) {
  // With ground 10, colour 210 and pixel 110 in the deciding channel, the share is 100 / 200 =
  // 0.5. The channel where ground and colour differ most decides, because rounding to whole bytes
  // disturbs it least.
  const int d[3] = {c.b - g.b, c.g - g.g, c.r - g.r};
  const int v[3] = {p.b - g.b, p.g - g.g, p.r - g.r};
  int best = 0;
  for (int i = 1; i < 3; ++i) if (std::abs(d[i]) > std::abs(d[best])) best = i;
  // A colour equal to the ground gives 0 instead of a division by zero. The result is not clamped,
  // so a pixel beyond either colour falls outside 0..1.
  return d[best] == 0 ? 0 : static_cast<double>(v[best]) / d[best];
}

class Paint : public presentation {};

TEST_F(Paint, BackgroundIsTheArtSceneAtEachScale) {
  // The second pass also shows that applying a new DPI replaces the background made for the first
  // one.
  for (const UINT dpi : {96u, 144u}) {
    at(dpi);
    ASSERT_TRUE(u.bg.has_value());
    const auto [w, h] = clientSize(u.k);
    EXPECT_EQ(u.bg->w, w);
    EXPECT_EQ(u.bg->h, h);
    art::Canvas scene = art::NewCanvas(w, h, art::Night);
    art::LauncherScene(w, h, u.k).Paint(scene);
    std::vector<std::uint8_t> want(static_cast<std::size_t>(w) * h * 4);
    scene.PutBGRA(want);
    // A few spots are compared first, so a mismatch is reported with its place and bytes. At 768 x
    // 480 the spot 0.5, 0.58 is column 384 of row 278, and its bytes start at (278 * 768 + 384) *
    // 4 = 855552.
    for (const auto& [fx, fy] : {std::pair{0.1, 0.1}, {0.5, 0.58}, {0.73, 0.6}, {0.9, 0.95}, {0.3, 0.8}}) {
      const auto i = (static_cast<std::size_t>(fy * h) * w + static_cast<std::size_t>(fx * w)) * 4;
      EXPECT_EQ((std::array{u.bg->bits[i], u.bg->bits[i + 1], u.bg->bits[i + 2]}),
                (std::array{want[i], want[i + 1], want[i + 2]}))
          << dpi << " DPI at " << fx << ", " << fy;
    }
    // Unlike the samples, this covers the whole picture and the fourth byte of each pixel too.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), u.bg->bits.begin())) << dpi << " DPI";
  }
  // High contrast: the ground alone, no scene.
  u.contrast = true;
  // The flag and the palette must both be set before the background is rendered again, since the
  // picture kept from the loop was made with the normal ones.
  u.pal = highContrastPalette();
  u.renderBackground();
  ASSERT_TRUE(u.bg.has_value());
  const bgr ground = bytesOf(u.pal.ground);
  EXPECT_FALSE(inked(*u.bg, 0, 0, u.bg->w, u.bg->h, ground));
}

TEST_F(Paint, PrimaryPlateAndChevron) {
  free(u.bg);  // plain ground behind the control
  const bgr ground = bytesOf(u.pal.ground);
  struct row {
    const char* action;
    bool chevron;
  };
  // Three actions get the chevron and three do not; the action string is all that differs between
  // the rows.
  for (const row r : {row{"launch", true}, row{"install", true}, row{"update", true},
                      row{"repair", false}, row{"cancel", false}, row{"retry", false}}) {
    // The plate lies 12 inside the control on each side: 12 + 188 + 12 = 212 and 12 + 50 + 12 =
    // 74.
    widget c = make(idPrimary, kindPrimary, 44, 280, 212, 74);
    c.cmd = cmd("Go", r.action);
    ownedSurface s(paint(c));
    ASSERT_TRUE(s);
    // The plate as the art library draws it, from the same backdrop.
    art::Canvas want = art::NewCanvas(212, 74, u.pal.ground);
    art::Plate(want, false, false, false, false, false, 12, 12, 188, 50, 1);
    std::vector<std::uint8_t> bytes(212 * 74 * 4);
    want.PutBGRA(bytes);
    // Reads the reference plate. Inside this loop the name hides the fixture's at, which sets the
    // DPI.
    const auto at = [&](int x, int y) {
      const auto i = (static_cast<std::size_t>(y) * 212 + x) * 4;
      return bgr{bytes[i], bytes[i + 1], bytes[i + 2]};
    };
    EXPECT_EQ(pixel(*s, 20, 37), at(20, 37)) << r.action << ": plate fill left of the label";
    EXPECT_EQ(pixel(*s, 106, 20), at(106, 20)) << r.action << ": plate fill above the label";
    // Without this check the two comparisons above would also hold if neither picture had a plate.
    EXPECT_NE(pixel(*s, 106, 20), ground) << r.action;
    EXPECT_EQ(pixel(*s, 2, 2), ground) << r.action << ": outside the plate";
    // The chevron stands px(13) after the label, which moves left to make room for it.
    const int tw = u.measure(u.fonts.button, "GO");
    // The label and the 22 pixels kept for the chevron are centred together on the plate. For a
    // text width of 30 the label starts at (188 - 52) / 2 + 12 = 80 and the chevron at 80 + 30 +
    // 13 = 123.
    const int tx = static_cast<int>((188 - (tw + 22)) / 2.0 + 12);
    const int cx = tw + tx + 13;
    bool chevron = false;
    // Looks at 11 rows around the middle of the control (74 / 2 = 37) and 6 columns from the
    // expected start. Pixels are held against the bare plate, not the ground, because the plate
    // itself already differs from the ground.
    for (int y = 37 - 5; y <= 37 + 5; ++y) {
      for (int x = cx; x <= cx + 5; ++x) chevron |= distance(pixel(*s, x, y), at(x, y)) > 40;
    }
    EXPECT_EQ(chevron, r.chevron) << r.action;
    // The label starts where it is centred, alone or together with the chevron's room.
    const int start = r.chevron ? tx : static_cast<int>((188 - tw) / 2.0 + 12);
    int first = -1;
    // The scan stays within the plate's columns, 12 to 199, and ends at the first column that
    // differs from the bare plate.
    for (int x = 13; x < 200 && first < 0; ++x) {
      for (int y = 30; y < 44; ++y) {
        if (distance(pixel(*s, x, y), at(x, y)) > 40) {
          first = x;
          break;
        }
      }
    }
    // The first letter may begin slightly right of its drawing position, so two columns of slack
    // are allowed. That is far less than the 11 pixel shift the chevron causes, so the two
    // placements cannot be confused.
    EXPECT_GE(first, start) << r.action;
    EXPECT_LE(first, start + 2) << r.action;
  }
}

TEST_F(Paint, PrimaryLabelColours) {
  free(u.bg);
  struct row {
    const char* name;
    bool outline, enabled, hot;
    art::Color want;
  };
  // The disabled outlined row is hot as well, which shows that disabled takes precedence over
  // hover.
  const row rows[] = {
      {"filled", false, true, false, u.pal.onAccent},
      {"filled and hot", false, true, true, u.pal.onAccent},
      {"outlined", true, true, false, u.pal.accent},
      {"outlined and hot", true, true, true, u.pal.text},
      {"disabled outlined", true, false, true, u.pal.disabled},
      {"disabled filled", false, false, false, u.pal.disabled},
  };
  for (const auto& r : rows) {
    // The view and the hover handle belong to the shared window object, so each row sets both
    // anew; otherwise it would inherit them from the row before.
    u.v.outline = r.outline;
    widget c = make(idPrimary, kindPrimary, 44, 280, 212, 74);
    c.enabled = r.enabled;
    u.hot = r.hot ? kFakeHwnd : nullptr;
    // The button is painted once with an empty label and once with text. The first picture gives
    // the exact plate colour under each text pixel, whatever the plate looks like in that state.
    // The repair action keeps a chevron from adding ink of its own.
    c.cmd = cmd("", "repair");
    ownedSurface plain(paint(c));
    c.cmd = cmd("IIII", "repair");
    ownedSurface s(paint(c));
    ASSERT_TRUE(s && plain);
    // The label's strongest pixel moves from the plate toward the wanted colour (its thin
    // strokes are anti-aliased, so they need not reach it).
    const bgr want = bytesOf(r.want);
    double bestShare = 0;
    int residual = 0;
    for (int y = 20; y < 54; ++y) {
      for (int x = 40; x < 170; ++x) {
        const bgr p = pixel(*s, x, y), q = pixel(*plain, x, y);
        // The share is measured from the bare plate's pixel at the same place. Where plate and
        // wanted colour are equal it is 0, so such pixels are never picked.
        const double a = share(p, q, want);
        if (a > bestShare) {
          bestShare = a;
          // The colour expected for that share on a straight line from plate to label. With plate
          // 20, label 220 and share 0.6 a channel should be 20 + 0.6 * 200 = 140.
          const bgr fit{q.b + static_cast<int>(a * (want.b - q.b)), q.g + static_cast<int>(a * (want.g - q.g)),
                        q.r + static_cast<int>(a * (want.r - q.r))};
          residual = distance(p, fit);
        }
      }
    }
    // The share proves that the label was drawn at all, and the residual that its colour is right
    // in the other channels too, not only in the strongest one.
    EXPECT_GT(bestShare, 0.5) << r.name;
    EXPECT_LE(residual, 12) << r.name;
  }
}

TEST_F(Paint, LinkLabelColours) {
  free(u.bg);
  struct row {
    const char* name;
    bool enabled, hot;
    UINT state;
    art::Color want;
  };
  // The disabled row is also hot and pressed, so it shows that disabled outranks both. The last
  // row leaves the widget enabled and sets only the item state, which must be enough to grey the
  // label.
  const row rows[] = {
      {"at rest", true, false, 0, u.pal.sub},
      {"hot", true, true, 0, u.pal.text},
      {"pressed", true, true, ODS_SELECTED, u.pal.accent},
      {"disabled", false, true, ODS_SELECTED, u.pal.disabled},
      {"disabled by the item state", true, false, ODS_DISABLED, u.pal.disabled},
  };
  // Both kinds use the same id, so the kind is the only difference between the two passes.
  for (const int kind : {kindSecondary, kindTool}) {
    for (const auto& r : rows) {
      widget c = make(idSecondary, kind, 265, 301, 120, 32);
      c.enabled = r.enabled;
      u.hot = r.hot ? kFakeHwnd : nullptr;
      c.cmd = cmd("IIII", "launch");
      ownedSurface s(paint(c, r.state));
      // With the background freed, the ground under the text is one flat colour. No second picture
      // without a label is needed here, unlike for the primary button.
      const bgr want = bytesOf(r.want), ground = bytesOf(u.pal.ground);
      double best = 0;
      int residual = 0;
      // An underline has a colour of its own and could offer a stronger pixel than the text, so
      // its rows must stay out.
      for (int y = 0; y < 22; ++y) {  // the text, above any underline
        for (int x = 0; x < 120; ++x) {
          const bgr p = pixel(*s, x, y);
          const double a = share(p, ground, want);
          if (a > best) {
            best = a;
            residual = distance(p, bgr{ground.b + static_cast<int>(a * (want.b - ground.b)),
                                       ground.g + static_cast<int>(a * (want.g - ground.g)),
                                       ground.r + static_cast<int>(a * (want.r - ground.r))});
          }
        }
      }
      EXPECT_GT(best, 0.5) << kind << " " << r.name;
      EXPECT_LE(residual, 12) << kind << " " << r.name;
    }
  }
}

TEST_F(Paint, HighContrastPrimaryIsAPlainRectangle) {
  u.contrast = true;
  u.pal = highContrastPalette();
  // The background from SetUp was drawn with the normal palette and would still show behind the
  // control, so it is dropped.
  free(u.bg);
  const bgr ground = bytesOf(u.pal.ground), accent = bytesOf(u.pal.accent);
  widget c = make(idPrimary, kindPrimary, 44, 280, 212, 74);
  c.cmd = cmd("Go", "launch");
  {
    ownedSurface s(paint(c));
    // The rectangle covers columns 12..199 and rows 12..61, since 12 + 188 - 1 = 199 and 12 + 50 -
    // 1 = 61. The four pixels are its two opposite corners and the neighbours just outside them.
    EXPECT_EQ(pixel(*s, 12, 12), accent) << "filled to the corner: no chamfer";
    EXPECT_EQ(pixel(*s, 199, 61), accent);
    EXPECT_EQ(pixel(*s, 11, 12), ground);
    EXPECT_EQ(pixel(*s, 200, 61), ground);
  }
  u.v.outline = true;
  {
    ownedSurface s(paint(c, ODS_FOCUS));
    // Along row 30 from the outside in: columns 8 and 9 are the focus outline, 10 is ground again,
    // 12 is the button's outline and 13 its unfilled inside.
    EXPECT_EQ(pixel(*s, 12, 30), accent) << "outline in the label colour";
    EXPECT_EQ(pixel(*s, 13, 30), ground) << "one pixel thick";
    EXPECT_EQ(pixel(*s, 8, 30), bytesOf(u.pal.text)) << "focus outline 4 outside, 2 thick";
    EXPECT_EQ(pixel(*s, 9, 30), bytesOf(u.pal.text));
    EXPECT_EQ(pixel(*s, 10, 30), ground);
  }
}

TEST_F(Paint, ChannelUnderlines) {
  free(u.bg);
  const bgr ground = bytesOf(u.pal.ground);
  const int tw = u.measure(u.fonts.label, "STABLE");
  // The 22 extra pixels put the text 11 in from either side, so the ends of the underline can be
  // told from the edges of the control.
  const int W = tw + 22, H = 40;
  const int x = (W - tw) / 2;
  // Underline from y = cap/2 + H/2 + 6 = 29.75: its rows, summed, give its thickness.
  const auto underline = [&](const surface& s, const bgr& colour, int column) {
    double sum = 0;
    for (int y = 26; y < 36; ++y) sum += share(pixel(s, column, y), ground, colour);
    return sum;
  };
  const auto length = [&](const surface& s, const bgr& colour) {
    int n = 0;
    for (int col = 0; col < W; ++col) n += distance(pixel(s, col, 30), colour) <= 3;
    return n;
  };

  // One widget goes through all the blocks below. Its look changes through u.hot, u.m.channel and
  // c.enabled, so each block depends on what the ones before it left set.
  widget c = make(idStable, kindChannel, 400, 26, W, H);
  // The part after the colon matches the channel that SetUp selects, so this option starts out
  // selected.
  c.cmd = cmd("Stable", "channel:stable");
  {
    ownedSurface s(paint(c));
    EXPECT_EQ(length(*s, bytesOf(u.pal.accent)), tw) << "selected: as long as the text";
    EXPECT_EQ(distance(pixel(*s, x, 30), bytesOf(u.pal.accent)), 0);
    EXPECT_NEAR(underline(*s, bytesOf(u.pal.accent), x + tw / 2), 2.0, 0.05);
  }
  u.hot = kFakeHwnd;
  {
    ownedSurface s(paint(c));
    EXPECT_NEAR(underline(*s, bytesOf(u.pal.accent), x + tw / 2), 2.0, 0.05)
        << "hovering the selected option keeps the accent underline";
  }
  // Choosing the other channel leaves this option merely hovered: its underline turns thinner and
  // takes the quieter colour.
  u.m.channel = "beta";
  {
    ownedSurface s(paint(c));
    EXPECT_NEAR(underline(*s, bytesOf(u.pal.sub), x + tw / 2), 1.0, 0.05) << "hot, not selected";
    // The underline spans columns x to x + tw - 1, so the neighbours on both sides must hold none
    // of its colour.
    EXPECT_EQ(share(pixel(*s, x - 1, 30), ground, bytesOf(u.pal.sub)), 0);
    EXPECT_EQ(share(pixel(*s, x + tw, 30), ground, bytesOf(u.pal.sub)), 0);
  }
  u.hot = nullptr;
  {
    ownedSurface s(paint(c));
    EXPECT_NEAR(underline(*s, bytesOf(u.pal.sub), x + tw / 2), 0.0, 0.01) << "at rest";
  }
  // Selected again but disabled: the underline keeps its full thickness and changes only its
  // colour.
  u.m.channel = "stable";
  c.enabled = false;
  {
    ownedSurface s(paint(c));
    EXPECT_NEAR(underline(*s, bytesOf(u.pal.hairline), x + tw / 2), 2.0, 0.05) << "disabled";
  }
}

TEST_F(Paint, EyebrowSquareInTheToneColour) {
  free(u.bg);
  struct row {
    int tone;
    art::Color want;
  };
  for (const row r : {row{toneAccent, u.pal.accent}, row{toneWarn, u.pal.warn}, row{toneBad, u.pal.bad}}) {
    u.v.tone = static_cast<enum tone>(r.tone);
    widget c = make(idEyebrow, kindEyebrow, 56, 114, 560, 20);
    c.name = "Update available";
    ownedSurface s(paint(c));
    // The square: columns 0..5, rows round(10 - 3) = 7 .. 12.
    EXPECT_EQ(pixel(*s, 0, 7), bytesOf(r.want)) << r.tone;
    EXPECT_EQ(pixel(*s, 5, 12), bytesOf(r.want)) << r.tone;
    // One column right of the square and one row above it, which together with the two corners
    // fixes its 6 x 6 size.
    EXPECT_EQ(pixel(*s, 6, 9), bytesOf(u.pal.ground)) << r.tone;
    EXPECT_EQ(pixel(*s, 2, 6), bytesOf(u.pal.ground)) << r.tone;
    EXPECT_TRUE(inked(*s, 16, 0, 560, 20, bytesOf(u.pal.ground))) << "the eyebrow text";
  }
  // An unknown tone draws in the transparent colour: nothing shows.
  u.v.tone = static_cast<enum tone>(7);
  widget c = make(idEyebrow, kindEyebrow, 56, 114, 560, 20);
  c.name = "Update available";
  ownedSurface s(paint(c));
  // The whole control is scanned, so the text has to vanish along with the square although the
  // name is still set.
  EXPECT_FALSE(inked(*s, 0, 0, 560, 20, bytesOf(u.pal.ground)));
}

TEST_F(Paint, WordmarkAfterTheMarkOrAloneInHighContrast) {
  free(u.bg);
  widget c = make(idWordmark, kindWordmark, 56, 26, 300, 40);
  {
    ownedSurface s(paint(c));
    const bgr ground = bytesOf(u.pal.ground);
    // The mark is centred in the 40 rows: (40 - 28) / 2 = 6, so it fills rows 6 to 33.
    EXPECT_TRUE(inked(*s, 0, 6, 28, 34, ground)) << "the mark, 28 high";
    EXPECT_FALSE(inked(*s, 30, 0, 42, 40, ground)) << "nothing between the mark and the text";
    // Starting at column 30 skips the mark, so the first ink found belongs to the text.
    const auto [first, last] = inkColumns(*s, 0, 40, ground, 30);
    EXPECT_GE(first, 42);
    EXPECT_LE(first, 44);
    EXPECT_GT(last, 150);
  }
  u.contrast = true;
  u.pal = highContrastPalette();
  {
    ownedSurface s(paint(c));
    const bgr ground = bytesOf(u.pal.ground);
    // Scans from column 0 this time, because no mark may stand before the text.
    const auto [first, last] = inkColumns(*s, 0, 40, ground);
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 2) << "the text starts at the left edge";
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 300; ++x) {
        const bgr p = pixel(*s, x, y);
        EXPECT_FALSE(p.g > p.r + 60 && p.b > p.r + 60) << "no cyan mark at " << x << ", " << y;
        // Ends the test at the first bad pixel; otherwise a drawn mark could report failures for
        // up to 300 x 40 pixels.
        if (p.g > p.r + 60 && p.b > p.r + 60) return;
      }
    }
  }
}

TEST_F(Paint, HighContrastProgressLineAndBar) {
  u.contrast = true;
  u.pal = highContrastPalette();
  // In high contrast the background is plain ground, so rendering it again serves as well here as
  // freeing it.
  u.renderBackground();
  const bgr ground = bytesOf(u.pal.ground), text = bytesOf(u.pal.text), accent = bytesOf(u.pal.accent);
  widget c = make(idProgress, kindProgress, 48, 364, 456, 48);
  u.v.progress = {true, 0.5, "Downloading", ""};
  {
    ownedSurface s(paint(c));
    // The bar: x 8 .. 228 (half of 440), rows 27 .. 29; the line: row 28 from 8 to 448.
    EXPECT_EQ(pixel(*s, 8, 27), accent);
    EXPECT_EQ(pixel(*s, 227, 29), accent);
    // Column 228 shows where the bar ends: row 27 is ground again, while row 28 still carries the
    // thinner line to the right.
    EXPECT_EQ(pixel(*s, 228, 27), ground);
    EXPECT_EQ(pixel(*s, 228, 28), text);
    EXPECT_EQ(pixel(*s, 447, 28), text);
    EXPECT_EQ(pixel(*s, 448, 28), ground);
    EXPECT_EQ(pixel(*s, 7, 28), ground);
    EXPECT_EQ(pixel(*s, 100, 26), ground);
    EXPECT_EQ(pixel(*s, 100, 30), ground);
  }
  // A negative fraction means the amount of work is unknown, so no bar may cover the line.
  u.v.progress.fraction = -1;
  {
    ownedSurface s(paint(c));
    EXPECT_EQ(pixel(*s, 100, 28), text) << "indeterminate: the line alone";
    EXPECT_EQ(pixel(*s, 100, 27), ground);
    EXPECT_EQ(pixel(*s, 100, 29), ground);
  }
}

TEST_F(Paint, ProgressAmountEndsInsetFromTheRight) {
  for (const UINT dpi : {96u, 120u, 144u}) {
    at(dpi);
    free(u.bg);
    const bgr ground = bytesOf(u.pal.ground);
    // The inset follows the scale and drops any fraction: 8, 10 and 12 pixels at the three DPIs.
    const int W = u.px(456), H = u.px(48), inset = static_cast<int>(8 * u.k);
    // Texts of different length must end at the same place, which only holds if the amount is
    // aligned to its right end.
    for (const std::string amount : {"12.3 MB of up to 87.0 MB", "0.1 MB", "1234.5 MB of up to 9999.9 MB"}) {
      u.v.progress = {true, 0.25, "Downloading", amount};
      widget c = make(idProgress, kindProgress, u.px(48), u.px(364), W, H);
      ownedSurface s(paint(c));
      // Only the top rows are scanned, so the progress line below, which also runs to the inset,
      // cannot pass for text.
      const auto [first, last] = inkColumns(*s, 0, static_cast<int>(20 * u.k), ground, W / 3);
      // At 96 DPI the last inked column must be 445, 446 or 447, where 447 = 456 - 8 - 1. The
      // slack allows for space at the right of the last character. With no ink last is -1 and the
      // lower bound fails.
      EXPECT_LE(last, W - inset - 1) << dpi << " DPI, " << amount;
      EXPECT_GE(last, W - inset - 3) << dpi << " DPI, " << amount;
    }
  }
}

TEST_F(Paint, PhaseIsUpperCasedAndAmountIsNot) {
  free(u.bg);
  widget c = make(idProgress, kindProgress, 48, 364, 456, 48);
  const auto shot = [&](progressView p) {
    u.v.progress = p;
    ownedSurface s(paint(c));
    // The bytes are copied out because the surface is freed when the lambda returns.
    return std::vector<std::uint8_t>(s->bits.begin(), s->bits.end());
  };
  EXPECT_EQ(shot({true, -1, "Verifying", ""}), shot({true, -1, "VERIFYING", ""}));
  // The two views differ only in the case of the amount, so equal pictures would mean it had been
  // upper-cased.
  EXPECT_NE(shot({true, 0.5, "X", "1 MB of up to 2 MB"}), shot({true, 0.5, "X", "1 MB OF UP TO 2 MB"}));
}

TEST_F(Paint, ControlOverTheBackgroundEdgeCopiesOnlyTheOverlap) {
  ASSERT_TRUE(u.bg.has_value());
  const bgr ground = bytesOf(u.pal.ground);
  // Headline with no text: the backdrop alone. Left of the background and below it.
  widget c = make(idHeadline, kindHeadline, -10, 470, 30, 20);
  ownedSurface s(paint(c));
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) {
      const int bx = x - 10, by = 470 + y;
      const bool inside = bx >= 0 && by < 480;
      const bgr want = inside ? pixel(*u.bg, bx, by) : ground;
      // Stops at the first mismatch instead of reporting up to 600 pixels.
      ASSERT_EQ(pixel(*s, x, y), want) << x << ", " << y;
    }
  }
  // Past the right edge.
  widget r = make(idHeadline, kindHeadline, 760, 0, 16, 4);
  ownedSurface t(paint(r));
  // The background is 768 wide, so column 7 of a control at 760 falls on its last column, 767, and
  // column 8 lies past it.
  EXPECT_EQ(pixel(*t, 7, 2), pixel(*u.bg, 767, 2));
  EXPECT_EQ(pixel(*t, 8, 2), ground);
}

TEST_F(Paint, BadInputLeavesTheTargetOrPaintsPlainly) {
  // A zero-sized control paints nothing.
  widget zero = make(idPrimary, kindPrimary, 44, 280, 0, 74);
  zero.cmd = cmd("Play", "launch");
  ownedSurface z(paint(zero));
  // The fixture makes targets at least one pixel wide, so there is a pixel to read. It must still
  // hold the magenta fill.
  EXPECT_EQ(pixel(*z, 0, 10), (bgr{255, 0, 255}));
  // An unknown kind paints the backdrop only.
  widget odd = make(999, 42, 100, 100, 20, 20);
  ownedSurface o(paint(odd));
  EXPECT_EQ(pixel(*o, 5, 5), pixel(*u.bg, 105, 105));
  // Without a background, controls paint over the ground colour.
  free(u.bg);
  widget head = make(idHeadline, kindHeadline, 56, 136, 50, 45);
  ownedSurface h(paint(head));
  EXPECT_EQ(pixel(*h, 3, 3), bytesOf(u.pal.ground));
  // Without fonts (a failed font is a null handle), text falls back to GDI's default.
  dropFonts();
  widget link = make(idCheck, kindTool, 49, 420, 120, 32);
  link.cmd = cmd("Check for updates", "check");
  ownedSurface l(paint(link));
  EXPECT_TRUE(inked(*l, 0, 0, 120, 32, bytesOf(u.pal.ground)));
}

TEST_F(Paint, FocusAndHoverOfLinks) {
  free(u.bg);
  const bgr ground = bytesOf(u.pal.ground);
  // The 14 extra pixels leave 7 on each side of the text, which is where the underline starts
  // below.
  const int tw = u.measure(u.fonts.label, "CHECK FOR UPDATES"), W = tw + 14;
  widget c = make(idCheck, kindTool, 49, 420, W, 32);
  c.cmd = cmd("Check for updates", "check");
  {
    ownedSurface s(paint(c, ODS_FOCUS));
    EXPECT_TRUE(inked(*s, 0, 0, W, 2, ground)) << "focus ring at the top";
    ownedSurface rest(paint(c));
    // Rows 22 to 31 lie below the capitals, so ink there could only be an underline.
    EXPECT_FALSE(inked(*rest, 0, 22, W, 32, ground)) << "no underline at rest";
  }
  {
    // Windows sets this second flag when focus cues are to stay hidden, and it must win over the
    // focus flag.
    ownedSurface s(paint(c, ODS_FOCUS | ODS_NOFOCUSRECT));
    EXPECT_FALSE(inked(*s, 0, 0, W, 2, ground)) << "no focus rectangle wanted";
  }
  u.hot = kFakeHwnd;
  {
    // Underline at y = cap/2 + 16 + 5 = 24.75, from x = 7, tw long.
    ownedSurface s(paint(c));
    const auto thickness = [&](int x) {
      return share(pixel(*s, x, 24), ground, bytesOf(u.pal.accent)) +
             share(pixel(*s, x, 25), ground, bytesOf(u.pal.accent));
    };
    EXPECT_NEAR(thickness(7), 1.0, 0.05);
    EXPECT_NEAR(thickness(7 + tw - 1), 1.0, 0.05);
    // Row 25 carries most of the line, so the columns just past both ends are checked there.
    EXPECT_EQ(pixel(*s, 7 + tw, 25), ground);
    EXPECT_EQ(pixel(*s, 6, 25), ground);
  }
}

}  // namespace
}  // namespace sk::launcher::testing
