// Placeholders for the presentation until its files land; each definition moves out of here
// when its concern's file is written.
#include "launcher/ui_windows/ui.h"

namespace sk::launcher {

std::optional<surface> newSurface(int, int) { return std::nullopt; }
void free(std::optional<surface>& s) { s.reset(); }
void textAt(HDC, const font&, std::string_view, art::Color, int, int) {}
void textBox(HDC, const font&, std::string_view, art::Color, RECT, UINT) {}
int ui::measure(const font&, std::string_view) const { return 0; }
int ui::wrapHeight(const font&, std::string_view, int, int) const { return 0; }

void setDPIAwareness() {}
void registerFonts() {}
void ui::readSystem() {}
void ui::styleCaption() {}
void ui::applyDPI(UINT newDpi) {
  dpi = newDpi;
  k = newDpi / 96.0;
}
font ui::makeFont(std::wstring_view, double, double, double) { return {}; }
int ui::px(double dip) const { return static_cast<int>(dip * k + (dip < 0 ? -0.5 : 0.5)); }

void ui::layout() {}
void ui::place(int, int, int, int, int) {}
std::pair<int, int> ui::outerSize() const { return {px(768), px(480)}; }
void ui::center() {}

void ui::renderBackground() {}
void ui::paint(const widget&, const DRAWITEMSTRUCT&) {}

void ui::makeIcons() {}

}  // namespace sk::launcher
