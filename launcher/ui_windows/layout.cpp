#include "launcher/ui_windows/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "launcher/ui_windows/upper.h"

namespace sk::launcher {

int roundHalfAway(double v) { return static_cast<int>(std::round(v)); }

bool hasChevron(std::string_view action) {
  return action == "launch" || action == "install" || action == "update";
}

int rightEdge(double k) { return pxAt(k, 719); }

namespace {

// The length of the UTF-8 character that starts with byte b (1 for a stray byte).
std::size_t charLength(unsigned char b) {
  if (b >= 0xF0 && b < 0xF8) return 4;
  if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}

// A whole number of lines more than any text of the window takes.
constexpr int kAllLines = 1000;

}  // namespace

std::string fitText(const textMetrics& metrics, fontRole f, std::string_view s, int width) {
  if (metrics.measure(f, s) <= width) return std::string(s);
  // The ends of whole characters, shortest first.
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < s.size();) {
    i = std::min(s.size(), i + charLength(static_cast<unsigned char>(s[i])));
    if (i < s.size()) ends.push_back(i);
  }
  const auto withEllipsis = [&](std::size_t end) {
    std::string t(s.substr(0, end));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t + std::string(kEllipsis);
  };
  // Widths grow with the beginning's length: the longest one that fits, by halving.
  std::size_t lo = 0, hi = ends.size();  // ends[0 .. lo) fit; ends[hi ..) do not
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (metrics.measure(f, withEllipsis(ends[mid])) <= width) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo > 0) return withEllipsis(ends[lo - 1]);
  return metrics.measure(f, kEllipsis) <= width ? std::string(kEllipsis) : std::string();
}

layoutResult computeLayout(const layoutInput& in, const textMetrics& metrics) {
  const auto px = [&](double dip) { return pxAt(in.k, dip); };
  layoutResult r;

  r.wordmark = {px(56), px(26), px(300), px(40)};

  // The channel switch, from the right: beta, then stable, then the caption px(6) further left.
  int right = px(719);
  const int wB = metrics.measure(fontRole::label, drawnLabel(in.betaLabel)) + px(22);
  right -= wB;
  r.beta = {right, px(26), wB, px(40)};
  const int wS = metrics.measure(fontRole::label, drawnLabel(in.stableLabel)) + px(22);
  right -= wS;
  r.stable = {right, px(26), wS, px(40)};
  const int c = metrics.measure(fontRole::small_, "CHANNEL");
  r.channelLabel = {right - c - px(6), px(26), c, px(40)};

  r.eyebrow = {px(56), px(114), px(560), px(20)};
  r.headline = {px(56), px(136), px(656), metrics.line(fontRole::headline)};
  r.shortened.headline = metrics.measure(fontRole::headline, in.headline) > r.headline.w;

  // The detail takes three lines, or two when a code line follows; never less than one line.
  const int detailLines = in.code.empty() ? 3 : 2;
  const int hD = std::max(metrics.wrapHeight(fontRole::body, in.detail, px(440), detailLines),
                          metrics.line(fontRole::body));
  r.detail = {px(56), px(190), px(440), hD};
  r.shortened.detail =
      metrics.wrapHeight(fontRole::body, in.detail, px(440), kAllLines) > std::max(hD, 0) &&
      !in.detail.empty();
  const int hC = std::max(metrics.wrapHeight(fontRole::mono, in.code, px(440), 2),
                          metrics.line(fontRole::mono));
  r.code = {px(56), px(190) + hD + px(8), px(440), hC};
  r.shortened.code =
      !in.code.empty() && metrics.wrapHeight(fontRole::mono, in.code, px(440), kAllLines) > hC;

  // Texts that set their control's width get no more than the room left of the right edge.
  const int end = rightEdge(in.k);
  const auto capped = [&](int natural, int left, bool& shortened) {
    const int room = std::max(0, end - left);
    shortened = natural > room;
    return std::min(natural, room);
  };

  const int chevron = hasChevron(in.primaryAction) ? px(22) : 0;
  bool primaryShort = false;
  const int W = std::max(
      px(188),
      capped(metrics.measure(fontRole::button, drawnLabel(in.primaryLabel)) + px(64) + chevron,
             px(56) + px(7), primaryShort));
  r.shortened.primary = primaryShort;
  r.plateWidth = W;
  r.primary = {px(44), px(280), px(24) + W, px(74)};
  const int secondaryX = px(56) + W + px(28) - px(7);
  r.secondary = {secondaryX, px(301),
                 capped(metrics.measure(fontRole::label, drawnLabel(in.secondaryLabel, in.secondaryVersion)) + px(14),
                        secondaryX, r.shortened.secondary),
                 px(32)};

  r.progress = {px(48), px(364), px(456), px(48)};

  int x = px(49);
  for (std::size_t i = 0; i < in.links.size(); ++i) {
    const auto& link = in.links[i];
    if (!link.shown) continue;
    const int labelWidth = metrics.measure(fontRole::label, drawnLabel(link.label, link.version));
    const int alternateWidth =
        link.alternate.empty() ? 0 : metrics.measure(fontRole::label, drawnLabel(link.alternate));
    const int natural = std::max(labelWidth, alternateWidth) + px(14);
    const int w = capped(natural, x, r.shortened.links[i]);
    // Shortened only when the label shown now does not fit (the alternate may be the wider).
    r.shortened.links[i] = labelWidth + px(14) > w;
    r.links[i] = rect{x, px(420), w, px(32)};
    x += w + px(22);
  }
  return r;
}

std::pair<int, int> clientSize(double k) { return {pxAt(k, 768), pxAt(k, 480)}; }

std::pair<int, int> centerOn(int workLeft, int workTop, int workRight, int workBottom, int w,
                             int h) {
  const std::int32_t x = workLeft + (workRight - workLeft - w) / 2;
  const std::int32_t y = workTop + ((workBottom - workTop - h) * 2) / 5;
  return {x, y};
}

}  // namespace sk::launcher
