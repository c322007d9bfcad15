// uishot OUTDIR [STATE...]: renders the launcher window for each state (all when none is
// named) at 96 and 144 DPI and in high contrast at 96 DPI, as OUTDIR/<state>-<dpi>[-contrast].png.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/uishot/png.h"
#include "tools/uishot/states.h"
#include "tools/uishot/window_shot.h"

namespace {

bool write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sk::uishot;
  if (argc < 2) {
    std::fprintf(stderr, "usage: uishot OUTDIR [STATE...]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // With only OUTDIR given both pointers are equal and the list is empty, which the loop below
  // takes as every state.
  std::vector<std::string> wanted(argv + 2, argv + argc);
  sk::launcher::registerFonts();
  struct variant {
    UINT dpi;
    bool contrast;
  };
  int written = 0;
  for (const variant v : {variant{96, false}, variant{144, false}, variant{96, true}}) {
    // One window serves all states of a variant; show replaces what it displays before each
    // render.
    offscreenWindow window(v.dpi, v.contrast ? std::optional(blackContrastPalette()) : std::nullopt);
    for (const auto& state : windowStates()) {
      // A name that matches no state is passed over silently; it affects the exit code only if
      // nothing else was written.
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), state.name) == wanted.end()) continue;
      window.show(state.m, state.phase, state.hot, state.focused);
      auto shot = window.render();
      if (!shot) {
        std::fprintf(stderr, "uishot: no surface for %s\n", state.name.c_str());
        return 1;
      }
      const auto png = encodePNG(rgbOf(*shot), shot->w, shot->h);
      // The suffix keeps the contrast picture from overwriting the plain one, as both use 96 DPI.
      const auto name = state.name + "-" + std::to_string(v.dpi) + (v.contrast ? "-contrast" : "") + ".png";
      // Freed only after its pixels and size were used, and before the write, so the early return
      // below does not leak it.
      sk::launcher::free(shot);
      if (!write(dir / name, png)) {
        std::fprintf(stderr, "uishot: cannot write %s\n", (dir / name).string().c_str());
        return 1;
      }
      std::printf("%s\n", name.c_str());
      ++written;
    }
  }
  // Nothing written, for example because the only name given was misspelt, counts as failure.
  return written > 0 ? 0 : 1;
}
