#pragma once
// The window's geometry as plain arithmetic: the conversion of device-independent units to
// pixels, the controls' rectangles for one view, the client size and the window's place on
// its monitor. No Windows headers: the window feeds in its GDI measurements through
// textMetrics and applies the results.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sk::launcher {

// The nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
int roundHalfAway(double v);
// A length in device-independent units (1/96 inch) in device pixels at scale k.
inline int pxAt(double k, double dip) { return roundHalfAway(dip * k); }

// The fonts layout measures with (members of the window's font set).
enum class fontRole { button, label, small_, headline, body, mono };

// Text measurement as the window does it, in device pixels.
class textMetrics {
 public:
  virtual ~textMetrics() = default;
  // Width of one line of s.
  virtual int measure(fontRole f, std::string_view s) const = 0;
  // Height of s wrapped at width, at most maxLines lines.
  virtual int wrapHeight(fontRole f, std::string_view s, int width, int maxLines) const = 0;
  // The font's line advance.
  virtual int line(fontRole f) const = 0;
};

// What layout reads of the bound view and controls. Labels are given as bound; layout measures
// them as they are drawn (drawnLabel), keeping the version a label ends with as it is.
struct layoutInput {
  double k = 1;
  std::string stableLabel, betaLabel;  // commands of the channel options
  std::string headline, detail, code;
  std::string primaryLabel, primaryAction;
  std::string secondaryLabel, secondaryVersion;
  struct link {
    std::string label;
    bool shown = false;
    // Another label the control takes at other times (the check's label while a check runs):
    // the control is as wide as the wider of the two, so the row does not move between them.
    std::string alternate;
    std::string version;
  };
  std::array<link, 3> links;  // check, repair, roll back, in this order
};

struct rect {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const rect&, const rect&) = default;
};

// The texts that do not fit their controls and are drawn shortened, ending in an ellipsis.
struct shortenedTexts {
  bool headline = false, detail = false, code = false, primary = false, secondary = false;
  std::array<bool, 3> links{};  // check, repair, roll back
  friend bool operator==(const shortenedTexts&, const shortenedTexts&) = default;
};

// Every control's rectangle in client pixels. A hidden link gets no rectangle and takes no room.
// Controls whose width follows their text end at the right edge of the content at most
// (rightEdge), so that every text stays inside the client area and clear of the others.
struct layoutResult {
  rect wordmark, beta, stable, channelLabel, eyebrow, headline, detail, code, primary,
      secondary, progress;
  std::array<std::optional<rect>, 3> links;
  int plateWidth = 0;  // W: the primary button's plate, which the button exceeds by px(24)
  shortenedTexts shortened;
};

layoutResult computeLayout(const layoutInput& in, const textMetrics& metrics);

// Where the secondary button and the links end at most, at scale k: px(719), where the channel
// switch ends, so that their text (px(7) inside) ends where the headline's room ends.
int rightEdge(double k);

// The ellipsis that ends a shortened label.
inline constexpr std::string_view kEllipsis = "...";

// s as it fits in `width` pixels: s itself when it fits, otherwise its longest beginning (whole
// characters, trailing spaces dropped) followed by kEllipsis, or empty when not even the
// ellipsis fits.
std::string fitText(const textMetrics& metrics, fontRole f, std::string_view s, int width);

// True for the actions whose primary button draws a chevron after its label.
bool hasChevron(std::string_view action);

// The client area, 768 x 480 units, in pixels at scale k.
std::pair<int, int> clientSize(double k);

// The top-left corner of a window of w x h pixels on a work area: centred across, two fifths
// of the free height down. Integer arithmetic truncating toward zero.
std::pair<int, int> centerOn(int workLeft, int workTop, int workRight, int workBottom, int w,
                             int h);

}  // namespace sk::launcher
