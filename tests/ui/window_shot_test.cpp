// The whole window for every state uishot knows, at three scales: every shown control inside
// the client area and clear of the others, and the window rendered at the client size.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "launcher/ui_windows/layout.h"
#include "launcher/ui_windows/legibility.h"
#include "launcher/ui_windows/upper.h"
#include "tools/uishot/states.h"
#include "tools/uishot/window_shot.h"

namespace sk::launcher {
namespace {

bool overlap(const widget& a, const widget& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(WholeWindow, ControlsFitAndKeepClearOfEachOther) {
  registerFonts();
  for (const UINT dpi : {96u, 120u, 144u}) {
    uishot::offscreenWindow window(dpi, std::nullopt);
    const auto [cw, ch] = clientSize(dpi / 96.0);
    for (const auto& state : uishot::windowStates()) {
      window.show(state.m, state.phase);
      const auto& ws = window.u().widgets;
      for (std::size_t i = 0; i < ws.size(); ++i) {
        const widget& a = ws[i];
        if (!a.shown) continue;
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= cw && a.y + a.h <= ch && a.w > 0 && a.h > 0)
            << state.name << " at " << dpi << " DPI: control " << a.id << " at " << a.x << ", " << a.y
            << " size " << a.w << " x " << a.h;
        for (std::size_t j = i + 1; j < ws.size(); ++j) {
          if (ws[j].shown) {
            EXPECT_FALSE(overlap(a, ws[j]))
                << state.name << " at " << dpi << " DPI: controls " << a.id << " and " << ws[j].id;
          }
        }
      }
      auto shot = window.render();
      ASSERT_TRUE(shot.has_value()) << state.name;
      EXPECT_EQ(shot->w, cw);
      EXPECT_EQ(shot->h, ch);
      free(shot);
    }
  }
}

// A link or secondary label that layout found room for is drawn whole (no ellipsis), at every
// scale: painting gives the text the room layout measured it for.
TEST(WholeWindow, LabelsThatFitAreDrawnWhole) {
  registerFonts();
  for (const UINT dpi : {96u, 120u, 144u}) {
    uishot::offscreenWindow window(dpi, std::nullopt);
    for (const auto& state : uishot::windowStates()) {
      std::map<int, std::string> drawn;
      window.u().onText = [&](const widget& c, art::Color, std::string_view text,
                              std::span<const std::uint8_t>, std::span<const std::uint8_t>, int,
                              int) { drawn[c.id] = std::string(text); };
      window.show(state.m, state.phase, state.hot, state.focused);
      auto shot = window.render();
      window.u().onText = nullptr;
      ASSERT_TRUE(shot.has_value()) << state.name;
      free(shot);
      const ui& u = window.u();
      for (const int id : {idSecondary, idCheck, idRepair, idRollback}) {
        const widget& c = *u.byID.at(id);
        const bool shortened = id == idSecondary
                                   ? u.shortened.secondary
                                   : u.shortened.links[static_cast<std::size_t>(id - idCheck)];
        if (!c.shown || shortened) continue;
        EXPECT_EQ(drawn[id], drawnLabel(c.cmd.label, c.cmd.version))
            << state.name << " at " << dpi << " DPI: control " << id;
      }
    }
  }
}

// Every text of every state keeps a contrast of 4.5:1 with each pixel under it: each pixel a
// text changes is compared, in the text's colour, with what was there before it was drawn.
TEST(WholeWindow, EveryTextStandsOutFromWhatLiesUnderIt) {
  registerFonts();
  for (const UINT dpi : {96u, 144u}) {
    uishot::offscreenWindow window(dpi, std::nullopt);
    for (const auto& state : uishot::windowStates()) {
      struct finding {
        int id;
        double worst;
        int x, y;
      };
      std::vector<finding> texts;
      window.u().onText = [&](const widget& c, art::Color colour, std::string_view,
                              std::span<const std::uint8_t> before,
                              std::span<const std::uint8_t> after, int w, int h) {
        const double text = luminance(colour);
        finding f{c.id, 21, -1, -1};
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
            if (std::equal(&before[i], &before[i] + 3, &after[i])) continue;
            const double under =
                luminance(before[i + 2] / 255.0f, before[i + 1] / 255.0f, before[i] / 255.0f);
            if (const double r = contrastRatio(text, under); r < f.worst) f = {c.id, r, x, y};
          }
        }
        texts.push_back(f);
      };
      window.show(state.m, state.phase, state.hot, state.focused);
      auto shot = window.render();
      window.u().onText = nullptr;
      ASSERT_TRUE(shot.has_value()) << state.name;
      free(shot);
      EXPECT_FALSE(texts.empty()) << state.name;
      for (const finding& f : texts) {
        EXPECT_GE(f.worst, kLegibleContrast)
            << state.name << " at " << dpi << " DPI: a text of control " << f.id << " has "
            << f.worst << ":1 at (" << f.x << ", " << f.y << ") of the control";
      }
    }
  }
}

}  // namespace
}  // namespace sk::launcher
