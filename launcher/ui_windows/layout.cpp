#include "launcher/ui_windows/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "launcher/ui_windows/upper.h"

namespace sk::launcher {

int roundHalfAway(double v) { return static_cast<int>(std::round(v)); }

bool hasChevron(std::string_view action) {
  return action == "launch" || action == "install" || action == "update";
}

layoutResult computeLayout(const layoutInput& in, const textMetrics& metrics) {
  const auto px = [&](double dip) { return pxAt(in.k, dip); };
  layoutResult r;

  r.wordmark = {px(56), px(26), px(300), px(40)};

  // The channel switch, from the right: beta, then stable, then the caption px(6) further left.
  int right = px(719);
  const int wB = metrics.measure(fontRole::label, upperCase(in.betaLabel)) + px(22);
  right -= wB;
  r.beta = {right, px(26), wB, px(40)};
  const int wS = metrics.measure(fontRole::label, upperCase(in.stableLabel)) + px(22);
  right -= wS;
  r.stable = {right, px(26), wS, px(40)};
  const int c = metrics.measure(fontRole::small_, "CHANNEL");
  r.channelLabel = {right - c - px(6), px(26), c, px(40)};

  r.eyebrow = {px(56), px(114), px(560), px(20)};
  r.headline = {px(56), px(136), px(656), metrics.line(fontRole::headline)};

  // The detail takes three lines, or two when a code line follows; never less than one line.
  const int detailLines = in.code.empty() ? 3 : 2;
  const int hD = std::max(metrics.wrapHeight(fontRole::body, in.detail, px(440), detailLines),
                          metrics.line(fontRole::body));
  r.detail = {px(56), px(190), px(440), hD};
  const int hC = std::max(metrics.wrapHeight(fontRole::mono, in.code, px(440), 2),
                          metrics.line(fontRole::mono));
  r.code = {px(56), px(190) + hD + px(8), px(440), hC};

  const int chevron = hasChevron(in.primaryAction) ? px(22) : 0;
  const int W = std::max(
      px(188), metrics.measure(fontRole::button, upperCase(in.primaryLabel)) + px(64) + chevron);
  r.plateWidth = W;
  r.primary = {px(44), px(280), px(24) + W, px(74)};
  r.secondary = {px(56) + W + px(28) - px(7), px(301),
                 metrics.measure(fontRole::label, upperCase(in.secondaryLabel)) + px(14),
                 px(32)};

  r.progress = {px(48), px(364), px(456), px(48)};

  int x = px(49);
  for (std::size_t i = 0; i < in.links.size(); ++i) {
    if (!in.links[i].shown) continue;
    const int w = metrics.measure(fontRole::label, upperCase(in.links[i].label)) + px(14);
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
