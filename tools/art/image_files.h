#pragma once
// Encoders for the art tool: PNG (through libpng) and the Windows .ico container.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "launcher/art/raster.h"

namespace sk::art {

// An 8-bit RGBA PNG of the image; an empty vector when libpng fails.
std::vector<std::uint8_t> EncodePNG(const RgbaImage& image);

// A .ico holding the images in the given order. Images up to 255 pixels are stored as 32-bit
// bottom-up bitmaps with an AND mask (set where alpha is 0); larger ones as PNG. Every image
// must be square and 1 to 256 pixels wide.
std::vector<std::uint8_t> EncodeICO(std::span<const RgbaImage> images);

// The sizes of the application icon in the program's .ico.
inline constexpr std::int64_t kIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};

// Writes bytes to path through a temporary file beside it; false with a message on failure.
bool WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
               std::string& error);

}  // namespace sk::art
