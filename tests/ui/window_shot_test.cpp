// The whole window for every state uishot knows, at three scales: every shown control inside
// the client area and clear of the others, and the window rendered at the client size.
#include <gtest/gtest.h>

#include "launcher/ui_windows/layout.h"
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

}  // namespace
}  // namespace sk::launcher
