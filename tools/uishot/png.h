#pragma once
// A minimal PNG encoder (8-bit RGB, stored deflate blocks): no compression library needed.
// The files are large; recompress them with an image tool where size matters.
#include <cstdint>
#include <span>
#include <vector>

namespace sk::uishot {

// rgb holds w * h pixels, three bytes each, rows from the top.
std::vector<std::uint8_t> encodePNG(std::span<const std::uint8_t> rgb, int w, int h);

}  // namespace sk::uishot
