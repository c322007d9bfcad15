#pragma once
// A window object without a window: measuring DC, palette and fonts at a chosen DPI, and
// helpers that paint one control into a memory DC through a DRAWITEMSTRUCT and read pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "launcher/ui_windows/ui.h"

namespace sk::launcher::testing {

struct bgr {
  int b = 0, g = 0, r = 0;
  friend bool operator==(const bgr&, const bgr&) = default;
};

inline bgr pixel(const surface& s, int x, int y) {
  const auto* p = &s.bits[(static_cast<std::size_t>(y) * s.w + x) * 4];
  return {p[0], p[1], p[2]};
}

inline bgr bytesOf(art::Color c) {
  const COLORREF v = c.COLORREF();
  return {GetBValue(v), GetGValue(v), GetRValue(v)};
}

inline std::ostream& operator<<(std::ostream& os, const bgr& p) {
  return os << "rgb(" << p.r << ", " << p.g << ", " << p.b << ")";
}

// Distance of a pixel from a colour, largest channel difference.
inline int distance(const bgr& a, const bgr& b) {
  return std::max({std::abs(a.b - b.b), std::abs(a.g - b.g), std::abs(a.r - b.r)});
}

class presentation : public ::testing::Test {
 protected:
  ui u;

  // As in the program, the carried fonts are registered before the first font is made: GDI
  // keeps the face it once chose for a name.
  static void SetUpTestSuite() {
    static const bool registered = (registerFonts(), true);
    (void)registered;
  }

  void SetUp() override {
    u.measureDC = CreateCompatibleDC(nullptr);
    u.pal = normalPalette();
    u.m.channel = "stable";
    at(96);
  }

  void TearDown() override {
    dropFonts();
    free(u.bg);
    DeleteDC(u.measureDC);
  }

  // Fonts and background for this DPI (no window: no icons, nothing invalidated).
  void at(UINT dpi) { u.applyDPI(dpi); }

  void dropFonts() {
    for (font* f : {&u.fonts.wordmark, &u.fonts.button, &u.fonts.label, &u.fonts.small_,
                    &u.fonts.headline, &u.fonts.body, &u.fonts.mono}) {
      if (f->handle) DeleteObject(f->handle);
      f->handle = nullptr;
    }
  }

  // Paints the widget at its size (w x h) into a fresh target filled with magenta and returns
  // the target; the widget keeps its placed x and y.
  std::optional<surface> paint(const widget& c, UINT state = 0) {
    auto target = newSurface(std::max(c.w, 1), std::max(c.h, 1));
    if (!target) return target;
    for (std::size_t i = 0; i < target->bits.size(); i += 4) {
      target->bits[i] = 255, target->bits[i + 1] = 0, target->bits[i + 2] = 255;
    }
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(c.id);
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = state;
    item.hwndItem = c.hwnd;
    item.hDC = target->dc;
    item.rcItem = RECT{0, 0, c.w, c.h};
    u.paint(c, item);
    GdiFlush();
    return target;
  }
};

// A surface owned by a test, freed at the end of the scope.
struct ownedSurface {
  std::optional<surface> s;
  explicit ownedSurface(std::optional<surface> v) : s(std::move(v)) {}
  ~ownedSurface() { free(s); }
  surface* operator->() { return &*s; }
  surface& operator*() { return *s; }
  explicit operator bool() const { return s.has_value(); }
};

}  // namespace sk::launcher::testing
