/*
 * Checks the window's layout arithmetic, text shortening and label capitals without a window or a
 * real font. Most layout tests take the input from idle, change a few fields, and pass it with a
 * fakeMetrics to computeLayout, then compare rectangles with values worked out by hand. Because
 * the fake gives the same text sizes at every scale, only the layout's own constants grow with k.
 * The fake also records the strings and line limits it was asked about, which shows how the layout
 * used it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "launcher/ui_windows/layout.h"
#include "launcher/ui_windows/upper.h"

namespace sk::launcher {
namespace {

// Stand-in for GDI: widths from a table (else 7 pixels a byte), lines of fixed height, and
// wrapping at 6 pixels a byte. Records what was measured.
class fakeMetrics final : public textMetrics {
 public:
  // Keys must match the measured string exactly, capitals included; a miss falls back to 7 pixels
  // a byte without any error.
  std::map<std::string, int> widths;
  // Only these roles have a line height: line() uses at(), which throws for any other role.
  std::map<fontRole, int> lines{{fontRole::headline, 45}, {fontRole::body, 21}, {fontRole::mono, 17}};
  // The recorders are mutable because the interface's measuring methods are const.
  mutable std::vector<std::string> measured;
  mutable std::vector<int> wrapMaxLines;

  int measure(fontRole, std::string_view s) const override {
    measured.emplace_back(s);
    const auto it = widths.find(std::string(s));
    // Bytes are counted, not characters, so a two-byte letter such as É is 14 pixels wide.
    return it != widths.end() ? it->second : 7 * static_cast<int>(s.size());
  }
  int wrapHeight(fontRole f, std::string_view s, int width, int maxLines) const override {
    // Returns before recording, so wrapMaxLines has entries for non-empty texts only.
    if (s.empty()) return 0;
    wrapMaxLines.push_back(maxLines);
    // Rounds up to whole lines: 400 bytes are 2,400 pixels, and at a width of 440 (2400 + 439) /
    // 440 gives 6 lines, which a limit of 3 cuts to 3.
    const int needed = (6 * static_cast<int>(s.size()) + width - 1) / width;
    return std::min(needed, maxLines) * line(f);
  }
  int line(fontRole f) const override { return lines.at(f); }
};

// The common starting input: all three links shown, and a "launch" action, which carries a
// chevron. The headline and code keep their defaults.
layoutInput idle(double k) {
  layoutInput in;
  in.k = k;
  in.stableLabel = "Stable";
  in.betaLabel = "Beta";
  in.detail = "Everything is up to date.";
  in.primaryLabel = "Play";
  in.primaryAction = "launch";
  in.secondaryLabel = "Update";
  in.links = {{{"Check for updates", true}, {"Repair", true}, {"Roll back", true}}};
  return in;
}

TEST(Px, RoundsEachLengthHalvesAwayFromZero) {
  struct row {
    double k, dip;
    int want;
  };
  // A few rows worked: 1.25 × 26 = 32.5 gives 33, 1.5 × 5.1 = 7.65 gives 8, and -2.5 gives -3,
  // where rounding halves up would give -2.
  for (const row r : {row{1, 56, 56}, row{1.25, 26, 33}, row{1.25, 22, 28}, row{1.5, 7, 11},
                      row{1.5, 5.1, 8}, row{1.5, 15, 23}, row{1.5, 9, 14}, row{1, -2.5, -3},
                      row{1.25, 2, 3}, row{1.75, 2, 4}}) {
    EXPECT_EQ(pxAt(r.k, r.dip), r.want) << "k " << r.k << ", " << r.dip << " DIP";
  }
  EXPECT_EQ(roundHalfAway(2.5), 3);
  EXPECT_EQ(roundHalfAway(-2.5), -3);
  EXPECT_EQ(roundHalfAway(2.49), 2);
}

TEST(Layout, PrimaryPlateWidthAndTheSecondaryBesideIt) {
  struct row {
    const char* name;
    double k;
    std::string action;
    int labelWidth;
    int W;
  };
  // The plate is the label plus 64, plus 22 for a chevron, and at least 188, each constant scaled
  // and rounded by itself. "repair" gives 100 + 64 = 164 and "launch" 100 + 64 + 22 = 186, so both
  // rise to 188. At 1.25 the 22 becomes 27.5, then 28.
  const row rows[] = {
      {"short label keeps the minimum", 1, "repair", 100, 188},
      {"chevron counts toward the minimum", 1, "launch", 100, 188},
      {"install label with chevron", 1, "install", 120, 206},
      {"update label with chevron", 1, "update", 140, 140 + 64 + 22},
      {"cancel has no chevron", 1, "cancel", 140, 140 + 64},
      {"120 DPI rounds each constant", 1.25, "update", 150, 150 + 80 + 28},
      {"120 DPI minimum", 1.25, "cancel", 10, 235},
      {"144 DPI with chevron", 1.5, "install", 200, 200 + 96 + 33},
  };
  for (const auto& r : rows) {
    fakeMetrics m;
    m.widths["PLAY"] = r.labelWidth;
    auto in = idle(r.k);
    in.primaryAction = r.action;
    const auto got = computeLayout(in, m);
    const auto px = [&](double d) { return pxAt(r.k, d); };
    EXPECT_EQ(got.plateWidth, r.W) << r.name;
    // The primary rectangle is larger than the plate: it starts at 44 where the plate starts at
    // 56, and is 24 wider, which leaves 12 on each side.
    EXPECT_EQ(got.primary, (rect{px(44), px(280), px(24) + r.W, px(74)})) << r.name;
    // The gap of 28 runs to the secondary's text; its rectangle begins 7 earlier because its 14 of
    // padding is split over both sides.
    EXPECT_EQ(got.secondary.x, px(56) + r.W + px(28) - px(7)) << r.name;
    EXPECT_EQ(got.secondary.y, px(301)) << r.name;
    EXPECT_EQ(got.secondary.w, 7 * 6 + px(14)) << r.name;  // "UPDATE"
  }
  // The worked values: at 96 DPI the secondary starts at 265, at 120 DPI at 70 + W + 35 - 9.
  fakeMetrics m;
  m.widths["PLAY"] = 100;
  // The plate takes its minimum here: 56 + 188 + 28 - 7 = 265.
  EXPECT_EQ(computeLayout(idle(1), m).secondary.x, 265);
  m.widths["PLAY"] = 150;
  const auto at120 = computeLayout(idle(1.25), m);
  EXPECT_EQ(at120.secondary.x, 70 + at120.plateWidth + 35 - 9);
}

TEST(Layout, MeasuresUpperCasedLabels) {
  fakeMetrics m;
  auto in = idle(1);
  in.primaryLabel = "Résumé";
  computeLayout(in, m);
  // Both é become É, so the capitals are not limited to ASCII.
  EXPECT_NE(std::find(m.measured.begin(), m.measured.end(), "RÉSUMÉ"), m.measured.end());
  EXPECT_NE(std::find(m.measured.begin(), m.measured.end(), "CHECK FOR UPDATES"), m.measured.end());
  EXPECT_NE(std::find(m.measured.begin(), m.measured.end(), "CHANNEL"), m.measured.end());
  // The spelling from the input must not be measured at all, since its width could differ from
  // that of the drawn capitals.
  EXPECT_EQ(std::find(m.measured.begin(), m.measured.end(), "Stable"), m.measured.end());
}

TEST(Layout, LinkRowSkipsHiddenLinks) {
  struct row {
    const char* name;
    std::array<bool, 3> shown;
    std::array<int, 3> x;  // -1: not placed
  };
  // Widths: CHECK FOR UPDATES 119 + 14, REPAIR 42 + 14, ROLL BACK 63 + 14.
  const row rows[] = {
      {"all shown", {true, true, true}, {49, 49 + 133 + 22, 49 + 133 + 22 + 56 + 22}},
      {"check hidden", {false, true, true}, {-1, 49, 49 + 56 + 22}},
      {"repair hidden", {true, false, true}, {49, -1, 49 + 133 + 22}},
      {"only roll back", {false, false, true}, {-1, -1, 49}},
      {"none", {false, false, false}, {-1, -1, -1}},
  };
  for (const auto& r : rows) {
    fakeMetrics m;
    auto in = idle(1);
    for (int i = 0; i < 3; ++i) in.links[i].shown = r.shown[i];
    const auto got = computeLayout(in, m);
    for (int i = 0; i < 3; ++i) {
      // A hidden link gets no rectangle and leaves no gap: with the first one hidden, REPAIR moves
      // to 49 and ROLL BACK to 49 + 56 + 22 = 127.
      if (r.x[i] < 0) {
        EXPECT_FALSE(got.links[i].has_value()) << r.name << " link " << i;
      } else {
        ASSERT_TRUE(got.links[i].has_value()) << r.name << " link " << i;
        EXPECT_EQ(got.links[i]->x, r.x[i]) << r.name << " link " << i;
        EXPECT_EQ(got.links[i]->y, 420) << r.name;
        EXPECT_EQ(got.links[i]->h, 32) << r.name;
      }
    }
  }
  // An empty label still gets its padding.
  fakeMetrics m;
  auto in = idle(1.5);
  in.links[0].label = "";
  EXPECT_EQ(computeLayout(in, m).links[0]->w, 21);
  // The row's start of 49 is scaled as one length: 1.5 × 49 = 73.5 gives 74, while 84 - 11 from
  // separately rounded parts would give 73.
  EXPECT_EQ(computeLayout(in, m).links[0]->x, 74);
}

TEST(Layout, TheLinkRowKeepsItsPlacesWhileACheckRuns) {
  // CHECKING... (the ellipsis is drawn as three stops) is narrower than CHECK FOR UPDATES, and
  // wider in a font with wide stops.
  for (const int checkingWidth : {70, 200}) {
    fakeMetrics m;
    m.widths["CHECKING..."] = checkingWidth;
    auto atRest = idle(1);
    // The third field is the other text the link can show. Both states name the same pair in
    // swapped order, so the width must not depend on which one is current.
    atRest.links[0] = {"Check for updates", true, "Checking\u2026"};
    auto checking = atRest;
    checking.links[0] = {"Checking\u2026", true, "Check for updates"};
    const auto a = computeLayout(atRest, m), b = computeLayout(checking, m);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(a.links[i] && b.links[i]);
      EXPECT_EQ(*a.links[i], *b.links[i]) << "link " << i << ", CHECKING… " << checkingWidth;
    }
    // The wider text sets the width: 119 + 14 = 133 in the first pass and 200 + 14 = 214 in the
    // second.
    EXPECT_EQ(a.links[0]->w, std::max(119, checkingWidth) + 14);
  }
}

TEST(Layout, LongLabelsStopAtTheRightEdgeAndAreMarkedShortened) {
  // Versions may be 96 characters long; the labels that carry one must not leave the window.
  // The fake font is 7 pixels a byte at every scale, so what is cut depends on the scale.
  const std::string version =
      "1.0.2-RELEASE-CANDIDATE.20261216.NORTHERN-LIGHTS-EXTENDED-BUILD-0042";
  struct row {
    const char* name;
    double k;
    std::string secondary, rollback;
    bool secondaryShort, rollbackShort;
  };
  // With the 68-character version at 96 DPI the secondary starts at 265 and needs 73 × 7 + 14 =
  // 525, which ends at 790, past 719. At 144 DPI it starts at 397 and needs 532, which ends at
  // 929, within 1079.
  std::vector<row> rows = {
      {"a 68-character version at 96 DPI", 1, "Play " + version, "Roll back to " + version,
       true, true},
      {"the same at 144 DPI", 1.5, "Play " + version, "Roll back to " + version, false, false},
  };
  for (const double k : {1.0, 1.25, 1.5}) {
    rows.push_back({"short versions fit", k, "Play 1.4.2", "Roll back to 1.4.1", false, false});
    rows.push_back({"96 characters", k, "Play " + std::string(96, 'v'),
                    "Roll back to " + std::string(96, 'v'), true, true});
  }
  {
    for (const auto& r : rows) {
      const double k = r.k;
      const auto px = [&](double d) { return pxAt(k, d); };
      SCOPED_TRACE(std::string(r.name) + " at k " + std::to_string(k));
      fakeMetrics m;
      auto in = idle(k);
      in.secondaryLabel = r.secondary;
      in.links[2].label = r.rollback;
      const auto got = computeLayout(in, m);
      EXPECT_EQ(got.shortened.secondary, r.secondaryShort);
      EXPECT_EQ(got.shortened.links[2], r.rollbackShort);
      EXPECT_FALSE(got.shortened.links[0] || got.shortened.links[1]);
      EXPECT_LE(got.secondary.x + got.secondary.w, px(719));
      EXPECT_LE(got.links[2]->x + got.links[2]->w, px(719));
      if (r.secondaryShort) {
        // A shortened control uses all the room there is and ends exactly at the right edge.
        EXPECT_EQ(got.secondary.x + got.secondary.w, px(719));
      } else {
        // The byte count of the input serves here because these labels are ASCII, and capitals do
        // not change their length.
        EXPECT_EQ(got.secondary.w, 7 * static_cast<int>(r.secondary.size()) + px(14));
      }
      // Inside the client area, and no two controls overlap.
      std::vector<rect> all = {got.wordmark, got.beta,   got.stable,  got.channelLabel,
                               got.eyebrow,  got.headline, got.detail, got.code,
                               got.primary,  got.secondary, got.progress};
      // Dereferencing is valid because idle shows all three links; a row that hid one would need a
      // check first.
      for (const auto& l : got.links) all.push_back(*l);
      const auto [cw, ch] = clientSize(k);
      for (std::size_t i = 0; i < all.size(); ++i) {
        const rect& a = all[i];
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= cw && a.y + a.h <= ch) << "rect " << i;
        for (std::size_t j = i + 1; j < all.size(); ++j) {
          const rect& b = all[j];
          // The comparisons are strict, so rectangles that only touch pass, as beta and stable do,
          // which share an edge.
          EXPECT_FALSE(a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h)
              << "rects " << i << " and " << j;
        }
      }
    }
  }
}

TEST(Layout, PrimaryLabelTooLongForTheRowIsCapped) {
  fakeMetrics m;
  auto in = idle(1);
  // Uncapped, the plate would be 120 × 7 + 64 + 22 = 926 wide; the cap leaves 712 - 56 = 656.
  in.primaryLabel = std::string(120, 'x');
  const auto got = computeLayout(in, m);
  EXPECT_TRUE(got.shortened.primary);
  EXPECT_EQ(56 + got.plateWidth, 712) << "the plate ends where the headline's room ends";
  EXPECT_FALSE(computeLayout(idle(1), m).shortened.primary);
}

TEST(Layout, ShortenedTextsOfTheHeadlineDetailAndCode) {
  const std::string longText(400, 'x');
  struct row {
    const char* name;
    std::string headline, detail, code;
    shortenedTexts want;
  };
  // Builds the expected flags; those it does not set keep their defaults.
  const auto cut = [](bool h, bool d, bool c) {
    shortenedTexts s;
    s.headline = h;
    s.detail = d;
    s.code = c;
    return s;
  };
  // The headline limit lies between 93 × 7 = 651 and 94 × 7 = 658. A detail of 150 bytes is 900
  // pixels, or three lines of 440, so it fits until a code line reduces the limit to two.
  const row rows[] = {
      {"all fit", "Skerriwind 1.4.2", "Ready.", "C:\\Games", cut(false, false, false)},
      // 656 pixels hold 93 bytes at 7 a byte.
      {"headline of 93 bytes fits", std::string(93, 'h'), "", "", cut(false, false, false)},
      {"headline of 94 bytes is cut", std::string(94, 'h'), "", "", cut(true, false, false)},
      {"detail beyond three lines", "", longText, "", cut(false, true, false)},
      {"detail beyond two lines with a code line", "", std::string(150, 'x'), "x",
       cut(false, true, false)},
      {"detail of three lines without one", "", std::string(150, 'x'), "",
       cut(false, false, false)},
      {"code beyond two lines", "", "", longText, cut(false, false, true)},
  };
  for (const auto& r : rows) {
    fakeMetrics m;
    auto in = idle(1);
    in.headline = r.headline;
    in.detail = r.detail;
    in.code = r.code;
    // The whole struct is compared, so a flag raised for another text fails the row as well.
    EXPECT_EQ(computeLayout(in, m).shortened, r.want) << r.name;
  }
}

TEST(FitText, LongestBeginningThatFitsWithTheEllipsis) {
  struct row {
    const char* name;
    std::string text;
    int width;
    std::string want;
  };
  // 7 pixels a byte: "..." is 21.
  const row rows[] = {
      {"fits as it is", "ROLL BACK", 63, "ROLL BACK"},
      {"cut", "ABCDEFGHIJ", 49, "ABCD..."},
      {"one pixel short of the next letter", "ABCDEFGHIJ", 55, "ABCD..."},
      {"spaces before the ellipsis dropped", "AB  CDEF", 42, "AB..."},
      {"whole characters only", "\u00c9\u00c9\u00c9\u00c9", 35, "\u00c9..."},
      {"only the ellipsis", "ABCDEFGHIJ", 27, "..."},
      {"not even the ellipsis", "ABCDEFGHIJ", 20, ""},
      {"empty", "", 0, ""},
  };
  for (const auto& r : rows) {
    fakeMetrics m;
    EXPECT_EQ(fitText(m, fontRole::label, r.text, r.width), r.want) << r.name;
  }
}

TEST(Layout, DetailLinesAndTheCodeBoxBelowIt) {
  const std::string longText(400, 'x');  // 2,400 pixels at 6 a byte: more lines than allowed
  struct row {
    const char* name;
    double k;
    std::string detail, code;
    int maxLines;  // asked of the detail
    int detailH, codeH;
  };
  // Heights are line counts times the fake's 21 and 17 and so do not scale: three lines are 63,
  // two are 42, even at 144 DPI. Empty texts still reserve one line, although wrapHeight returns 0
  // for them.
  const row rows[] = {
      {"no code: three lines", 1, longText, "", 3, 63, 17},
      {"with code: two lines", 1, longText, "C:\\Games", 2, 42, 17},
      {"short detail, long code", 1, "Ready.", longText, 2, 21, 34},
      {"empty detail keeps one line", 1, "", "", 3, 21, 17},
      {"144 DPI", 1.5, longText, "x", 2, 42, 17},
  };
  for (const auto& r : rows) {
    fakeMetrics m;
    auto in = idle(r.k);
    in.detail = r.detail;
    in.code = r.code;
    const auto got = computeLayout(in, m);
    const auto px = [&](double d) { return pxAt(r.k, d); };
    // The fake records nothing for an empty text, so there would be no first entry to read.
    if (!r.detail.empty()) {
      ASSERT_FALSE(m.wrapMaxLines.empty()) << r.name;
      // The detail has to be wrapped before the code for the first entry to be its limit.
      EXPECT_EQ(m.wrapMaxLines.front(), r.maxLines) << r.name;
    }
    EXPECT_EQ(got.detail, (rect{px(56), px(190), px(440), r.detailH})) << r.name;
    // The code box hangs from the detail's actual height: with three lines at 96 DPI it starts at
    // 190 + 63 + 8 = 261.
    EXPECT_EQ(got.code, (rect{px(56), px(190) + r.detailH + px(8), px(440), r.codeH})) << r.name;
  }
}

TEST(Layout, ChannelSwitchFromTheRight) {
  for (const double k : {1.0, 1.25, 1.5}) {
    fakeMetrics m;
    m.widths = {{"BETA", 40}, {"STABLE", 61}, {"CHANNEL", 70}};
    const auto got = computeLayout(idle(k), m);
    const auto px = [&](double d) { return pxAt(k, d); };
    // At k = 1 the widths are 62 and 83, so beta starts at 719 - 62 = 657, stable at 657 - 83 =
    // 574, and the channel label at 574 - 70 - 6 = 498.
    const int wB = 40 + px(22), wS = 61 + px(22);
    EXPECT_EQ(got.beta, (rect{px(719) - wB, px(26), wB, px(40)})) << k;
    EXPECT_EQ(got.stable, (rect{px(719) - wB - wS, px(26), wS, px(40)})) << k;
    EXPECT_EQ(got.channelLabel, (rect{px(719) - wB - wS - 70 - px(6), px(26), 70, px(40)})) << k;
    EXPECT_EQ(got.beta.x + got.beta.w, px(719)) << k;
  }
}

TEST(Layout, FixedRectangles) {
  fakeMetrics m;
  const auto got = computeLayout(idle(1.5), m);
  EXPECT_EQ(got.wordmark, (rect{84, 39, 450, 60}));
  EXPECT_EQ(got.eyebrow, (rect{84, 171, 840, 30}));
  // Only the height of 45 is unscaled, as it is the fake's headline line; the width is 656 × 1.5 =
  // 984.
  EXPECT_EQ(got.headline, (rect{84, 204, 984, 45}));
  EXPECT_EQ(got.progress, (rect{72, 546, 684, 72}));
}

TEST(WindowGeometry, ClientSizeAndCentre) {
  EXPECT_EQ(clientSize(1), (std::pair{768, 480}));
  EXPECT_EQ(clientSize(1.25), (std::pair{960, 600}));
  EXPECT_EQ(clientSize(1.5), (std::pair{1152, 720}));
  EXPECT_EQ(clientSize(1.75), (std::pair{1344, 840}));
  // Arguments are the work area's left, top, right and bottom, then the window's size. The left is
  // half the spare width, (1920 - 784) / 2 = 568, but the top matches two fifths of the spare
  // height: 521 × 2 / 5 = 208.
  EXPECT_EQ(centerOn(0, 0, 1920, 1040, 784, 519), (std::pair{568, 208}));
  // A second monitor left of the first, and a window larger than the work area.
  EXPECT_EQ(centerOn(-1920, 0, 0, 1040, 784, 519), (std::pair{-1352, 208}));
  // The spare room is negative here, and the results drop the fraction towards zero: -369 / 2
  // gives -184, and -259 × 2 / 5 gives -103.
  EXPECT_EQ(centerOn(0, 0, 800, 500, 1169, 759), (std::pair{-184, -103}));
}

TEST(UpperCase, SimpleMappingOneCharacterForOne) {
  struct row {
    const char* in;
    const char* want;
  };
  // Some capitals lie far from their small letters: ÿ maps to U+0178 and the micro sign to the
  // Greek capital Mu. The literal "a\xff" "b" is split because \xffb would be read as one escape.
  for (const row r : {row{"Roll back to 1.4.1", "ROLL BACK TO 1.4.1"},
                      row{"Checking\u2026", "CHECKING\u2026"},
                      row{"\u00e9t\u00e9 \u00ff \u00b5", "\u00c9T\u00c9 \u0178 \u039c"},
                      row{"stra\u00dfe", "STRA\u00dfE"},  // no one-character capital
                      row{"\u03b1\u03c2\u1fb3", "\u0391\u03a3\u1fbc"},
                      row{"\u043f\u0440\u0438\u0432\u0435\u0442", "\u041f\u0420\u0418\u0412\u0415\u0422"},
                      row{"\u0101\u0142\u017e", "\u0100\u0141\u017d"},
                      row{"a\xff" "b", "A\xff" "B"},  // ill-formed byte kept
                      row{"", ""}}) {
    EXPECT_EQ(upperCase(r.in), r.want) << r.in;
  }
}

// Labels are drawn in capitals, but a version is an identifier whose case matters; the
// one-character ellipsis is spelt as three stops.
TEST(UpperCase, DrawnLabelsKeepTheVersionAndSpellTheEllipsis) {
  struct row {
    const char* label;
    const char* version;
    const char* want;
  };
  // Only a version at the very end of the label keeps its case: in "Play Beta 1.1.0-beta.1" the
  // word Beta becomes BETA while the beta inside the version stays small.
  for (const row r : {row{"Play 1.1.0-beta.1", "1.1.0-beta.1", "PLAY 1.1.0-beta.1"},
                      row{"Play Beta 1.1.0-beta.1", "1.1.0-beta.1", "PLAY BETA 1.1.0-beta.1"},
                      row{"Switch back to Northern", "Northern", "SWITCH BACK TO Northern"},
                      row{"Play rc", "rc", "PLAY rc"},
                      row{"Checking\u2026", "", "CHECKING..."},
                      row{"Repair", "", "REPAIR"},
                      // A version the label does not end with changes nothing.
                      row{"Play 1.0.0-a", "1.0.0-b", "PLAY 1.0.0-A"},
                      row{"", "", ""}}) {
    EXPECT_EQ(drawnLabel(r.label, r.version), r.want) << r.label;
  }
}

TEST(Layout, MeasuresLabelsAsTheyAreDrawn) {
  fakeMetrics m;
  layoutInput in = idle(1);
  in.secondaryLabel = "Play 1.1.0-beta.1";
  in.secondaryVersion = "1.1.0-beta.1";
  in.links = {{{"Checking\u2026", true}, {"Repair", true},
               {"Switch back to 1.0.0-rc.1", true, {}, "1.0.0-rc.1"}}};
  // The keys are the drawn forms, so a label measured in any other spelling misses the table: PLAY
  // 1.1.0-BETA.1 would count 17 × 7 = 119 pixels instead of 150.
  m.widths = {{"PLAY 1.1.0-beta.1", 150}, {"CHECKING...", 90}, {"SWITCH BACK TO 1.0.0-rc.1", 200}};
  const layoutResult r = computeLayout(in, m);
  EXPECT_EQ(r.secondary.w, 150 + 14);
  ASSERT_TRUE(r.links[0] && r.links[2]);
  EXPECT_EQ(r.links[0]->w, 90 + 14);
  EXPECT_EQ(r.links[2]->w, 200 + 14);
}

}  // namespace
}  // namespace sk::launcher
