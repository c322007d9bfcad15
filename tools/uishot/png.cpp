/*
 * Turns RGB pixels into a complete PNG file in memory without a compression library. encodePNG
 * lays out the scanlines, wraps them in a zlib stream of uncompressed blocks and passes each
 * section to chunk, which adds the length and a checksum. The result is therefore slightly larger
 * than the pixels themselves.
 */
#include "tools/uishot/png.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace sk::uishot {
namespace {

// The table is built once, on the first call. Because the value is inverted on entry and exit,
// passing an earlier result as crc continues that checksum.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (const std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Highest byte first, as PNG requires: 258 becomes 0, 0, 1, 2.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers type and data but not the length, so it starts here.
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(std::span(out).subspan(start)));
}

}  // namespace

// rgb must hold at least w * h * 3 bytes, rows from top to bottom without padding.
std::vector<std::uint8_t> encodePNG(std::span<const std::uint8_t> rgb, int w, int h) {
  // Raw scanlines, each with filter type 0.
  std::vector<std::uint8_t> raw;
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  raw.reserve((stride + 1) * h);
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    const auto row = rgb.subspan(y * stride, stride);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // zlib stream of stored blocks of at most 65,535 bytes, then the Adler-32 of the data.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  // 100,000 bytes become blocks of 65,535 and 34,465, the second marked last. The test for zero
  // lets empty input still produce its one final block.
  for (std::size_t at = 0; at < raw.size() || at == 0;) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    // Each stored block repeats its length inverted, low byte first like the length itself.
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
    if (last) break;
  }
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, b << 16 | a);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, static_cast<std::uint32_t>(w));
  put32(header, static_cast<std::uint32_t>(h));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace sk::uishot
