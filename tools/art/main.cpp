// skerriwind-art: draws the launcher's procedural pictures into files for people to look at
// and for checks, and writes the program's .ico for the Windows resources.
//
//   skerriwind-art --out DIR    background, icons, ornament sheets and skerriwind.ico in DIR
//   skerriwind-art --ico FILE   only the .ico
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/art/brand.h"
#include "launcher/art/ornaments.h"
#include "launcher/art/scene.h"
#include "tools/art/image_files.h"

namespace {

using namespace sk::art;

Canvas background(std::int64_t w, std::int64_t h, double k) {
  Canvas c = NewCanvas(w, h, Night);
  LauncherScene(w, h, k).Paint(c);
  return c;
}

// Every state of the control ornaments at scale k, in rows: filled plates, outline and
// disabled plates, the chevron, determinate tracks, moving tracks.
Canvas ornamentSheet(double k) {
  const double pw = 150 * k, ph = 40 * k, gap = 30 * k;
  const auto cols = 4;
  // Each column has a gap before it and the last one also after it: at k = 1 that is 4 * (150 +
  // 30) + 30 = 750 pixels.
  const auto width = static_cast<std::int64_t>(cols * (pw + gap) + gap);
  // Thirteen track rows need twelve steps of 24 * k between them. At k = 1 the first starts at y =
  // 210 and the last at 498, which leaves 30 of the 528 pixels below; one more track needs one
  // more step here.
  const auto height = static_cast<std::int64_t>(2 * (ph + gap) + 40 * k + 12 * 24 * k + 2 * gap);
  Canvas c = NewCanvas(width, height, Night);
  auto column = [&](int i) { return gap + i * (pw + gap); };

  struct State {
    bool hot, pressed, focused, disabled, outline;
  };
  const State plates[] = {
      {false, false, false, false, false}, {true, false, false, false, false},
      {false, true, false, false, false},  {false, false, true, false, false},
      {false, false, false, true, false},  {false, false, false, false, true},
      {true, false, false, false, true},   {false, true, true, false, true},
  };
  // The bound must match the number of plates. Integer division picks the row: i = 5 lands in
  // column 1 of row 1, at (210, 100) when k = 1.
  for (int i = 0; i < 8; ++i) {
    const State& s = plates[i];
    const double x = column(i % cols), y = gap + (i / cols) * (ph + gap);
    Plate(c, s.hot, s.pressed, s.focused, s.disabled, s.outline, x, y, pw, ph, k);
    // The window's primary button carries a chevron after its label, in the ground colour.
    if (!s.disabled && !s.outline) Chevron(c, x + pw - 24 * k, y + ph / 2, 10 * k, k, Night);
  }
  // From here y is a cursor that moves down after each row; it starts below the two rows of
  // plates, at 170 for k = 1.
  double y = gap + 2 * (ph + gap);
  Chevron(c, column(0), y + 10 * k, 10 * k, k, Ice);
  Chevron(c, column(1), y + 10 * k, 10 * k, k, Cyan);
  Box(c, column(2), y, 40 * k, 20 * k, Steel);
  Ring(c, column(3), y, pw, 20 * k, 0, std::max(1.0, k), Mist);
  y += 40 * k;

  const double tw = 3 * pw;
  // 1.7 is more than a full track, so the sheet also shows what Track draws for a fraction above
  // 1.
  for (double fraction : {0.0, 0.5, 1.7}) {
    Track(c, false, gap, y, tw, k, fraction, 0);
    y += 24 * k;
  }
  Track(c, true, gap, y, tw, k, -1, 0);  // still
  y += 24 * k;
  // The fraction stays at -1, so these rows differ only in their phase.
  for (double phase : {0.0, 0.1, 0.25, 0.4, 0.5, 0.65, 0.8, 0.9, 1.0}) {
    Track(c, false, gap, y, tw, k, -1, phase);
    y += 24 * k;
  }
  return c;
}

// The order of kIconSizes becomes the order of the images in the .ico.
std::vector<RgbaImage> iconImages() {
  std::vector<RgbaImage> images;
  for (std::int64_t n : kIconSizes) images.push_back(Icon(n).Image());
  return images;
}

bool write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::string error;
  // An empty vector is how EncodePNG reports failure. Setting the message here makes the next test
  // skip WriteFile, so an existing file is not replaced by an empty one.
  if (bytes.empty()) error = "encoding " + path.string() + " failed";
  if (!error.empty() || !WriteFile(path, bytes, error)) {
    std::fprintf(stderr, "skerriwind-art: %s\n", error.c_str());
    return false;
  }
  return true;
}

bool writePNG(const std::filesystem::path& path, const Canvas& c) {
  return write(path, EncodePNG(c.Image()));
}

int usage() {
  std::fprintf(stderr, "usage: skerriwind-art [--out DIR] [--ico FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out, ico;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option without a following value fails this test and ends in the usage text. When an
    // option is repeated, the last value wins.
    if ((arg == "--out" || arg == "--ico") && i + 1 < argc) {
      (arg == "--out" ? out : ico) = argv[++i];
    } else {
      return usage();
    }
  }
  if (out.empty() && ico.empty()) return usage();

  bool ok = true;
  // The write stands to the left of && ok, here and below, so it runs even after an earlier
  // failure; ok only remembers that something failed.
  if (!ico.empty()) ok = write(ico, EncodeICO(iconImages())) && ok;
  if (!out.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    // A directory that already exists is no error. Without one none of the pictures could be
    // written, so the run ends here, though a file asked for with --ico has been handled by then.
    if (ec) {
      std::fprintf(stderr, "skerriwind-art: %s: %s\n", out.string().c_str(), ec.message().c_str());
      return 1;
    }
    ok = writePNG(out / "background-768x480.png", background(768, 480, 1)) && ok;
    ok = writePNG(out / "background-1536x960.png", background(1536, 960, 2)) && ok;
    // The same images serve for the single PNG files and for the .ico.
    const std::vector<RgbaImage> icons = iconImages();
    for (const RgbaImage& img : icons) {
      ok = write(out / ("icon-" + std::to_string(img.W) + ".png"), EncodePNG(img)) && ok;
    }
    ok = write(out / "skerriwind.ico", EncodeICO(icons)) && ok;
    ok = writePNG(out / "ornaments-1x.png", ornamentSheet(1)) && ok;
    ok = writePNG(out / "ornaments-2x.png", ornamentSheet(2)) && ok;
  }
  return ok ? 0 : 1;
}
