#pragma once
// What the painting files share: the window's drawing dimensions by name, and one control's
// paint in the making (its paint state, the ornaments and texts its kind adds). Each kind adds
// its ornaments and texts (paint_kinds_windows.cpp); paint (paint_windows.cpp) shades the
// backdrop under the texts, draws the ornaments over it and the texts on top.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/art/raster.h"
#include "launcher/ui_windows/legibility.h"
#include "launcher/ui_windows/ui.h"

namespace sk::launcher {

// Dimensions of the drawing in units at 96 DPI: times the scale k, or through px where the
// result is a whole pixel.
namespace dim {
inline constexpr double markSize = 28;          // the brand mark beside the wordmark
inline constexpr double wordmarkTextX = 42;     // px: the wordmark's text, after the mark
inline constexpr double focusCorner = 6;        // corner cut of the links' focus ring
inline constexpr double focusThickness = 1.5;   // at least this many pixels too
inline constexpr double channelFocusInset = 2;  // the channel option's ring inside its edge
inline constexpr double channelUnderline = 6;   // below the centre of a channel's capitals
inline constexpr double toneSquare = 6;         // the eyebrow's tone square
inline constexpr double eyebrowTextX = 16;      // px: the eyebrow's text, after the square
inline constexpr double plateInset = 12;        // px: the primary's plate inside the button
inline constexpr double plateTextRoom = 64;     // px: the plate's width less its label's room
inline constexpr double chevronRoom = 22;       // px: what a chevron adds to the label's width
inline constexpr double chevronGap = 13;        // px: from the label's end to the chevron
inline constexpr double chevronSize = 10;
inline constexpr double contrastFocusGap = 4;   // high contrast: the ring outside the plate
inline constexpr double linkTextX = 7;          // px: a link's text inside its control
inline constexpr double linkUnderline = 5;      // below the centre of a link's capitals
inline constexpr double trackInset = 8;         // the track and the progress texts from the sides
inline constexpr double phaseLine = 10;         // the centre of the phase text's capitals
inline constexpr double trackY = 28;            // the track's line
inline constexpr double contrastBarY = 27;      // high contrast: the bar's top
inline constexpr double contrastBar = 3;        // high contrast: the bar's height
}  // namespace dim

// One text of a control: its colour, the pixels it may cover, and the GDI call that draws it.
struct textOp {
  art::Color colour;
  pixelBox box;
  std::string text;
  std::function<void(HDC)> draw;
};

// One control's paint, from the DRAWITEMSTRUCT's item state and the widget.
struct controlPaint {
  controlPaint(const ui& u, const widget& c, const DRAWITEMSTRUCT& item);

  const ui& u;
  const widget& c;
  int W = 0, H = 0;
  double K = 1;
  double halfH = 0;
  fontSet f;  // copies for this paint
  palette p;
  bool enabled = false, isHot = false, pressed = false, focused = false;
  // Collected first and run later: the backdrop under each text is made legible before the
  // ornaments go over it, and text is drawn by GDI on the finished art.
  std::vector<std::function<void(art::Canvas&)>> arts;
  std::vector<textOp> texts;

  void draw(std::function<void(art::Canvas&)> op) { arts.push_back(std::move(op)); }
  // A text with its baseline at `baseline`.
  void textBase(const font& fn, std::string t, art::Color col, int x, int baseline);
  // A text whose capitals are centred on the line y = mid.
  void textOn(const font& fn, std::string t, art::Color col, int x, double mid);
  // The links' focus ring around (x, y, w, h).
  void focusRing(double x, double y, double w, double h);
};

// Adds the ornaments and texts of the control's kind; a kind without drawing adds nothing.
void drawKind(controlPaint& cp);

}  // namespace sk::launcher
