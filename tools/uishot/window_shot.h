#pragma once
// The whole launcher window rendered off-screen: the window object with its fourteen control
// records (no windows behind them), bound to a view, laid out, and every shown control
// painted over the background at its place.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "launcher/ui_windows/ui.h"

namespace sk::uishot {

// A window object ready to render: measuring DC, palette, controls. Frees its GDI objects.
class offscreenWindow {
 public:
  // contrast forces the high-contrast drawing with the given palette.
  offscreenWindow(UINT dpi, std::optional<launcher::palette> contrast);
  ~offscreenWindow();
  offscreenWindow(const offscreenWindow&) = delete;
  offscreenWindow& operator=(const offscreenWindow&) = delete;

  launcher::ui& u() { return *u_; }

  // Derives the view from the model, binds it to the controls and lays them out; hot and
  // focused name the controls drawn hovered and focused (0 for none).
  void show(const launcher::model& m, double phase, int hot = 0, int focused = 0);
  // Background, then every shown control; none when a surface cannot be made.
  std::optional<launcher::surface> render();

 private:
  std::unique_ptr<launcher::ui> u_;
  HWND parent_ = nullptr;  // hidden; holds the controls' hidden child windows
  int focused_ = 0;
};

// The pixels of a surface as RGB bytes, rows from the top.
std::vector<std::uint8_t> rgbOf(const launcher::surface& s);

// The high-contrast palette of the "black" theme (white text, cyan highlight on black).
launcher::palette blackContrastPalette();

}  // namespace sk::uishot
