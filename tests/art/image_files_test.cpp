/*
 * Encodes rendered icons as PNG and ICO and takes the bytes apart again with independent code,
 * then checks how WriteFile puts bytes on disk. The PNG side relies on libpng's reader, while the
 * ICO side walks header, directory and image data by offset with le16 and le32. Expected pixels
 * come from the same RgbaImage that was handed to the encoder, so the comparisons are exact.
 */
#include "tools/art/image_files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "launcher/art/brand.h"

namespace sk::art {
namespace {

std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  // at() throws on an offset past the end, which fails the test instead of reading stray memory.
  return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// Decodes an RGBA PNG with libpng's own reader.
RgbaImage decodePNG(const std::uint8_t* data, std::size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Every failure returns an empty image, whose pixels cannot equal those of a real icon, so
  // callers need no separate error check.
  if (!png_image_begin_read_from_memory(&image, data, size)) return {};
  // The format must be set after the header is read, which fills in the file's own format, and
  // before PNG_IMAGE_SIZE, which computes the buffer size from it.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.Pix.data(), 0, nullptr)) return {};
  return out;
}

TEST(Png, RoundTripsTheImageBytes) {
  const RgbaImage icon = Icon(48).Image();
  const auto png = EncodePNG(icon);
  ASSERT_GT(png.size(), 8u);
  const RgbaImage back = decodePNG(png.data(), png.size());
  EXPECT_EQ(back.W, 48);
  EXPECT_EQ(back.H, 48);
  EXPECT_EQ(back.Pix, icon.Pix);
}

TEST(Ico, HoldsBitmapsAndAPngForTheLargestSize) {
  std::vector<RgbaImage> images;
  for (std::int64_t n : kIconSizes) images.push_back(Icon(n).Image());
  const auto ico = EncodeICO(images);
  // Header of 6 bytes plus 16 for each directory entry. Asserted first because the unchecked
  // indexing below depends on it.
  ASSERT_GE(ico.size(), 6u + 16 * images.size());
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u);
  ASSERT_EQ(le16(ico, 4), images.size());

  // Image data must follow the directory in the same order without gaps, so each entry's offset is
  // the sum of all sizes before it.
  std::size_t expectedOffset = 6 + 16 * images.size();
  for (std::size_t i = 0; i < images.size(); ++i) {
    const RgbaImage& img = images[i];
    const auto n = static_cast<std::uint32_t>(img.W);
    SCOPED_TRACE(n);
    const std::size_t entry = 6 + 16 * i;
    // The dimension fields are single bytes, so 256 does not fit and is written as 0.
    EXPECT_EQ(ico[entry], n == 256 ? 0 : n);
    EXPECT_EQ(ico[entry + 1], n == 256 ? 0 : n);
    EXPECT_EQ(le16(ico, entry + 4), 1u);
    EXPECT_EQ(le16(ico, entry + 6), 32u);
    const std::size_t size = le32(ico, entry + 8), offset = le32(ico, entry + 12);
    EXPECT_EQ(offset, expectedOffset);
    expectedOffset += size;
    ASSERT_LE(offset + size, ico.size());

    if (n == 256) {
      const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
      ASSERT_TRUE(std::equal(std::begin(signature), std::end(signature), ico.begin() + static_cast<std::ptrdiff_t>(offset)));
      EXPECT_EQ(decodePNG(ico.data() + offset, size).Pix, img.Pix);
      continue;
    }
    // Mask rows hold one bit per pixel and are padded to 4 bytes: 16 pixels take 4 bytes, 48
    // pixels take 8. A 16-pixel image is thus 40 + 1024 + 64 = 1128 bytes.
    const std::uint32_t maskStride = (n + 31) / 32 * 4;
    ASSERT_EQ(size, 40 + 4 * n * n + maskStride * n);
    EXPECT_EQ(le32(ico, offset), 40u);
    EXPECT_EQ(le32(ico, offset + 4), n);
    // The height in the bitmap header counts the colour rows and the mask rows together, hence
    // twice n.
    EXPECT_EQ(le32(ico, offset + 8), 2 * n);
    EXPECT_EQ(le16(ico, offset + 14), 32u);
    // Bottom-up rows of B, G, R, A; then the AND mask, set where the pixel is transparent.
    for (std::uint32_t y = 0; y < n; ++y) {
      for (std::uint32_t x = 0; x < n; ++x) {
        const std::uint8_t* want = img.Pix.data() + 4 * (y * n + x);
        const std::size_t at = offset + 40 + 4 * ((n - 1 - y) * n + x);
        ASSERT_EQ(ico[at], want[2]);
        ASSERT_EQ(ico[at + 1], want[1]);
        ASSERT_EQ(ico[at + 2], want[0]);
        ASSERT_EQ(ico[at + 3], want[3]);
        const std::size_t maskAt = offset + 40 + 4 * n * n + (n - 1 - y) * maskStride + x / 8;
        // The leftmost pixel is the highest bit: x = 10 is found in byte 1 under 0x80 >> 2 = 0x20.
        const bool masked = ico[maskAt] & (0x80 >> (x % 8));
        ASSERT_EQ(masked, want[3] == 0) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(expectedOffset, ico.size());
}

TEST(WriteFile, ReplacesTheTargetOrReportsWhyNot) {
  // The process id keeps test runs that happen at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("sk-art-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  std::string error;
  ASSERT_TRUE(WriteFile(dir / "a.bin", bytes, error)) << error;
  std::ifstream in(dir / "a.bin", std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);

  // The parent directory does not exist and WriteFile must not create it; the error has to name
  // the path.
  EXPECT_FALSE(WriteFile(dir / "missing" / "b.bin", bytes, error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  // A directory in the way: the temporary file is removed again.
  std::filesystem::create_directories(dir / "c.bin" / "full");
  // The subdirectory makes c.bin non-empty, so neither a rename over it nor a plain remove can
  // clear it away.
  EXPECT_FALSE(WriteFile(dir / "c.bin", bytes, error));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.bin.tmp"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sk::art
