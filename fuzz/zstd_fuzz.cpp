// The Zstandard frame check and the chunk decode. The input is three bytes of output capacity
// (the chunk's size) and then the compressed bytes. The decoder never writes more than the
// capacity, refuses what libzstd's streaming decoder refuses, gives the same bytes where both
// succeed, and refuses no well-formed frame within the window limit; decode accepts exactly
// the output of the right length and digest.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "release/updater/formats/manifest.h"
#include "release/updater/store/chunks.h"

namespace {

using sk::fuzz::check;
namespace up = sk::updater;

// Every frame has a header that libzstd reads, declares a window within the limit, and ends
// inside the input. `declaresSize` tells whether some frame states its content size.
bool framesWithinLimit(std::span<const std::uint8_t> data, bool& declaresSize) {
  declaresSize = false;
  std::size_t pos = 0;
  while (pos < data.size()) {
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, data.data() + pos, data.size() - pos) != 0) return false;
    if (header.frameType != ZSTD_skippableFrame && header.windowSize > up::Decoder::kMaxWindow) {
      return false;
    }
    if (header.frameType != ZSTD_skippableFrame && header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) {
      declaresSize = true;
    }
    const std::size_t size = ZSTD_findFrameCompressedSize(data.data() + pos, data.size() - pos);
    if (ZSTD_isError(size)) return false;
    pos += size;
  }
  return true;
}

// libzstd's streaming decoder with room for one byte more than the capacity: output beyond
// the capacity, a decoder error or a frame that never ends is a refusal. A frame whose declared
// content size differs from what it holds is refused when the output has room for the declared
// size (libzstd then decodes in one pass and compares) and accepted otherwise; the chunk
// decoder accepts it, and decode's length and digest checks stand in for the comparison.
std::optional<std::vector<std::uint8_t>> reference(std::span<const std::uint8_t> data, std::size_t capacity) {
  static ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  std::vector<std::uint8_t> out(capacity + 1);
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  while (true) {
    const std::size_t outBefore = output.pos;
    const std::size_t inBefore = input.pos;
    const std::size_t hint = ZSTD_decompressStream(dctx, &output, &input);
    if (ZSTD_isError(hint) || output.pos > capacity) return std::nullopt;
    if (input.pos == input.size) {
      if (hint == 0) break;
      if (output.pos == outBefore && input.pos == inBefore) return std::nullopt;  // never ends
    }
  }
  out.resize(output.pos);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static up::Decoder decoder;
  const std::size_t capacity = (std::size_t{data[0]} << 16 | std::size_t{data[1]} << 8 | data[2]) & 0x3ffff;
  const std::span<const std::uint8_t> raw(data + 3, size - 3);

  const auto ours = decoder.decompress(raw, capacity);
  if (ours) check(ours->size() <= capacity, "decompress: never more than the capacity");
  bool declaresSize = false;
  const bool wellFormed = framesWithinLimit(raw, declaresSize);
  if (ours) check(wellFormed, "decompress: only frames within the window limit");
  if (wellFormed) {
    const auto ref = reference(raw, capacity);
    if (ref) check(ours.has_value(), "decompress: accepts what libzstd's decoder accepts", ours ? "" : ours.error().message());
    if (!declaresSize) check(ours.has_value() == ref.has_value(), "decompress: refuses what libzstd's decoder refuses");
    if (ours && ref) check(*ours == *ref, "decompress: the same bytes as libzstd's decoder");
  }
  if (!ours) check(ours.error().is(sk::ErrorKind::Decode), "decompress: failures are the decoder's");

  // The chunk decode with the digest of what the frames hold.
  const auto digest = ours ? up::hash(*ours) : std::string(64, '0');
  const auto chunk = up::decode(raw, digest, static_cast<std::int64_t>(capacity),
                                static_cast<std::int64_t>(raw.size()), decoder);
  check(chunk.has_value() == (ours && ours->size() == capacity), "decode: exactly the full output");
  if (chunk) check(up::hash(*chunk) == digest && chunk->size() == capacity, "decode: verified content");
  const auto shorter = up::decode(raw.first(raw.size() - 1), digest, static_cast<std::int64_t>(capacity),
                                  static_cast<std::int64_t>(raw.size()), decoder);
  check(!shorter && shorter.error().message() == "compressed chunk size mismatch",
        "decode: the compressed length is checked first");
  return 0;
}
