/*
 * Encodes RGBA images in memory and puts finished bytes on disk. For an icon, each image first
 * becomes a blob, as PNG or bare bitmap depending on its width; the directory follows, its offsets
 * computed from the blob sizes, and then the blobs in the same order. The byte helpers only append
 * to a vector, so the order of the calls is the layout of the file. Writing to disk shares no
 * state with the encoders.
 */
#include "tools/art/image_files.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <system_error>

namespace sk::art {

namespace {

// The io pointer is the vector that EncodePNG hands to png_set_write_fn, so libpng's output
// collects in memory.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A vector has nothing to flush, but passing null instead would make libpng use its default flush,
// which treats the io pointer as a FILE*.
void flushNothing(png_structp) {}

// Low byte first; bits above the sixteenth are dropped, so 0x12345 is stored as 45 23.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// BITMAPINFOHEADER, the colour rows bottom-up in B, G, R, A order, then the 1-bit AND mask
// with rows padded to 32 bits.
std::vector<std::uint8_t> iconBitmap(const RgbaImage& img) {
  const auto w = static_cast<std::uint32_t>(img.W), h = static_cast<std::uint32_t>(img.H);
  // Bytes per mask row, rounded up to whole 32-bit words: width 16 gives 47 / 32 * 4 = 4, width 48
  // gives 79 / 32 * 4 = 8.
  const std::uint32_t maskStride = (w + 31) / 32 * 4;
  std::vector<std::uint8_t> b;
  put32(b, 40);
  put32(b, w);
  put32(b, 2 * h);  // colour rows plus mask rows
  put16(b, 1);
  put16(b, 32);
  put32(b, 0);  // BI_RGB
  put32(b, w * h * 4 + maskStride * h);
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  for (std::uint32_t row = h; row-- > 0;) {
    const std::uint8_t* p = img.Pix.data() + 4 * row * w;
    for (std::uint32_t x = 0; x < w; ++x, p += 4) {
      b.insert(b.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  for (std::uint32_t row = h; row-- > 0;) {
    std::vector<std::uint8_t> bits(maskStride);
    for (std::uint32_t x = 0; x < w; ++x) {
      // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1.
      if (img.Pix[4 * (row * w + x) + 3] == 0) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    b.insert(b.end(), bits.begin(), bits.end());
  }
  return b;
}

}  // namespace

std::vector<std::uint8_t> EncodePNG(const RgbaImage& image) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  // An error in a later libpng call jumps back to here, so this branch also frees the structs and
  // drops a half-written PNG.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.W), static_cast<png_uint_32>(image.H), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::int64_t y = 0; y < image.H; ++y) {
    png_write_row(png, image.Pix.data() + 4 * y * image.W);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::uint8_t> EncodeICO(std::span<const RgbaImage> images) {
  std::vector<std::vector<std::uint8_t>> blobs;
  for (const RgbaImage& img : images) {
    blobs.push_back(img.W >= 256 ? EncodePNG(img) : iconBitmap(img));
  }
  std::vector<std::uint8_t> out;
  put16(out, 0);  // reserved
  put16(out, 1);  // icon
  put16(out, static_cast<std::uint32_t>(images.size()));
  // The header takes 6 bytes and each directory entry 16, so with nine images the first blob
  // starts at byte 150.
  auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto side = static_cast<std::uint8_t>(images[i].W >= 256 ? 0 : images[i].W);  // 0: 256
    out.insert(out.end(), {side, side, 0, 0});
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(blobs[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(blobs[i].size());
  }
  for (const auto& blob : blobs) out.insert(out.end(), blob.begin(), blob.end());
  return out;
}

bool WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
               std::string& error) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test makes a failed final flush count too; a failed open leaves the
    // stream in the same failed state.
    f.close();
    if (!f) {
      error = "write " + tmp.string() + " failed";
      std::error_code ignored;
      std::filesystem::remove(tmp, ignored);
      return false;
    }
  }
  std::error_code ec;
  // The temporary file is in the target's directory, so the rename stays on one file system and
  // path keeps its old content until the new is complete.
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    error = "rename " + tmp.string() + ": " + ec.message();
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace sk::art
