// Presentation benchmarks for the Windows build (run under Wine; Google Benchmark is built for
// the native build only). Prints the best and the median of interleaved runs:
//   renderBackground at 96 and 144 DPI beside the art scene alone (target: within 20 %),
//   one paint of each control kind at 96 DPI (target: under 1 ms, the primary under 2 ms), and
//   one frame of the indeterminate bar's animation,
//   the whole window (background and every shown control).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "launcher/art/scene.h"
#include "launcher/ui_windows/controls.h"
#include "launcher/ui_windows/layout.h"
#include "tools/uishot/states.h"
#include "tools/uishot/window_shot.h"

namespace {

using namespace sk::launcher;
using clock_type = std::chrono::steady_clock;

double millis(const std::function<void()>& f) {
  const auto t0 = clock_type::now();
  f();
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

const char* kindName(int kind) {
  static const char* names[] = {"wordmark", "label",     "channel", "eyebrow", "headline", "detail",
                                "code",     "primary",   "secondary", "tool",  "progress"};
  return kind >= 0 && kind <= 10 ? names[kind] : "?";
}

}  // namespace

int main() {
  registerFonts();
  const auto states = sk::uishot::windowStates();
  const auto stateNamed = [&](const char* name) {
    for (const auto& s : states) {
      if (s.name == name) return s;
    }
    return states.front();
  };

  // Other work on a shared machine only ever adds time: the best of interleaved runs is the
  // steadiest figure for the ratio; medians are printed beside it.
  std::printf("renderBackground beside the art scene alone (best and median of 15 interleaved runs)\n");
  for (const UINT dpi : {96u, 144u}) {
    sk::uishot::offscreenWindow window(dpi, std::nullopt);
    ui& u = window.u();
    const auto [w, h] = clientSize(u.k);
    std::vector<double> scene, background, surfaceOnly, put;
    for (int i = 0; i < 15; ++i) {
      surfaceOnly.push_back(millis([&] {
        auto s = newSurface(w, h);
        free(s);
      }));
      {
        sk::art::Canvas c = sk::art::NewCanvas(w, h, u.pal.ground);
        auto s = newSurface(w, h);
        put.push_back(millis([&] { c.PutBGRA(s->bits); }));
        free(s);
      }
      scene.push_back(millis([&] {
        sk::art::Canvas c = sk::art::NewCanvas(w, h, u.pal.ground);
        sk::art::LauncherScene(w, h, u.k).Paint(c);
      }));
      background.push_back(millis([&] { u.renderBackground(); }));
    }
    const double s = best(scene), b = best(background);
    std::printf("  %u DPI (%dx%d): scene %.2f ms, renderBackground %.2f ms, ratio %.3f"
                " (medians %.2f / %.2f ms, ratio %.3f; new surface %.2f ms, PutBGRA into it %.2f ms)\n",
                dpi, w, h, s, b, b / s, median(scene), median(background),
                median(background) / median(scene), best(surfaceOnly), best(put));
  }

  std::printf("paint of one control at 96 DPI (median of 201 paints)\n");
  {
    sk::uishot::offscreenWindow window(96, std::nullopt);
    ui& u = window.u();
    const auto surf = newSurface(800, 100);
    struct pick {
      int id;
      const char* state;
    };
    // Each control in a state that shows it; the primary filled and with a chevron.
    const pick picks[] = {{idWordmark, "update-available"}, {idChannelLabel, "update-available"},
                          {idStable, "update-available"},   {idEyebrow, "update-available"},
                          {idHeadline, "update-available"}, {idDetail, "update-available"},
                          {idCode, "failed"},               {idPrimary, "update-available"},
                          {idSecondary, "update-available"}, {idCheck, "update-available"},
                          {idProgress, "downloading"},      {idProgress, "verifying"}};
    for (const pick p : picks) {
      const auto st = stateNamed(p.state);
      window.show(st.m, st.phase);
      const widget& c = *u.byID[p.id];
      DRAWITEMSTRUCT item{};
      item.CtlID = static_cast<UINT>(c.id);
      item.hDC = surf->dc;
      item.rcItem = RECT{0, 0, c.w, c.h};
      std::vector<double> t;
      for (int i = 0; i < 201; ++i) t.push_back(millis([&] { u.paint(c, item); GdiFlush(); }));
      std::printf("  %-9s %-16s %4dx%-3d %.3f ms\n", kindName(c.kind), p.state, c.w, c.h, median(t));
    }
    // One frame of the indeterminate bar: after a whole paint, the system asks for the rows
    // below the texts only, as the animation timer invalidates them.
    {
      const auto st = stateNamed("verifying");
      window.show(st.m, st.phase);
      const widget& c = *u.byID[idProgress];
      DRAWITEMSTRUCT item{};
      item.CtlID = static_cast<UINT>(c.id);
      item.hDC = surf->dc;
      item.rcItem = RECT{0, 0, c.w, c.h};
      u.paint(c, item);
      const RECT rows = u.trackRows();
      const int saved = SaveDC(surf->dc);
      IntersectClipRect(surf->dc, rows.left, rows.top, rows.right, rows.bottom);
      std::vector<double> t;
      for (int i = 0; i < 201; ++i) {
        u.phase = i / 201.0;
        t.push_back(millis([&] { u.paint(c, item); GdiFlush(); }));
      }
      RestoreDC(surf->dc, saved);
      std::printf("  %-9s %-16s %4ldx%-3ld %.3f ms (one animation frame: rows %ld to %ld)\n",
                  kindName(c.kind), "frame", rows.right - rows.left, rows.bottom - rows.top,
                  median(t), rows.top, rows.bottom);
    }
    auto s = surf;
    free(s);
  }

  std::printf("whole window: background copy and every shown control (best and median of 21)\n");
  for (const UINT dpi : {96u, 144u}) {
    sk::uishot::offscreenWindow window(dpi, std::nullopt);
    for (const char* name : {"update-available", "downloading"}) {
      const auto st = stateNamed(name);
      window.show(st.m, st.phase);
      std::vector<double> t;
      for (int i = 0; i < 21; ++i) {
        t.push_back(millis([&] {
          auto shot = window.render();
          free(shot);
        }));
      }
      std::printf("  %u DPI %-16s %.2f ms (median %.2f ms)\n", dpi, name, best(t), median(t));
    }
  }
  return 0;
}
