#pragma once
// Content chunks: the Zstandard decoder with its bounds, the checks of one compressed chunk,
// and the chunk cache under <Root>/cache with resumable downloads into <digest>.part files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "release/updater/config.h"
#include "release/updater/root/layout.h"
#include "release/updater/state.h"
#include "release/updater/store/buffers.h"

namespace sk::updater {

// One Zstandard decoder, made once per install and handed to every chunk. Single-threaded;
// refuses any frame that declares a window above 4 MiB, never produces more output than the
// capacity it is given, and holds at most 16 MiB of output. Not safe for use by two threads
// at once.
class Decoder {
 public:
  static constexpr std::size_t kMaxWindow = std::size_t{4} << 20;
  static constexpr std::size_t kMaxOutput = std::size_t{16} << 20;

  Decoder();
  ~Decoder();
  Decoder(Decoder&& other) noexcept;
  Decoder& operator=(Decoder&& other) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decompresses all of `data` (one or more frames) into at most `capacity` bytes. Failures
  // are the decoder's own (kind Decode): corrupt or truncated data, a window too large, or
  // output that would exceed the capacity ("Destination buffer is too small").
  Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> data,
                                               std::size_t capacity);
  // The same into `out` (its size is the capacity): the number of bytes written.
  Result<std::size_t> decompressInto(std::span<const std::uint8_t> data,
                                     std::span<std::uint8_t> out);

 private:
  void* context_ = nullptr;  // ZSTD_DCtx
};

// Checks and decompresses one compressed chunk held in memory: "compressed chunk size
// mismatch" when `raw` is not compressedSize long, the decoder's error, or "chunk integrity
// failure" when the output is not `size` bytes with the SHA-256 `digest`.
Result<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> raw, std::string_view digest,
                                         std::int64_t size, std::int64_t compressedSize,
                                         Decoder& decoder);
// The same into `out`, which must hold exactly `size` bytes (nothing is written past it).
Result<void> decodeInto(std::span<const std::uint8_t> raw, std::string_view digest,
                        std::int64_t size, std::int64_t compressedSize, Decoder& decoder,
                        std::span<std::uint8_t> out);

// The uncompressed content of one chunk (exactly `size` bytes), from the cache when a valid
// copy is there, else downloaded from <Server>/chunks/<digest> into <Root>/cache/<digest>.part
// (resumed with a Range request when the file exists) and moved into the cache once verified.
// A download adds the bytes received to progress.DownloadedBytes, sets progress.Path to the
// digest and calls `callback` (when set) with a copy, even when the download failed. Errors:
// the context's, the HTTP client's, "chunk HTTP/range mismatch: %d", "incomplete chunk; rerun
// to resume", decode's, or a file system error. Called under the update lock: no two callers
// share a .part file.
Result<std::vector<std::uint8_t>> fetchChunk(const Context& context, std::string_view digest,
                                             std::int64_t size, std::int64_t compressedSize,
                                             Decoder& decoder, Progress& progress,
                                             const ProgressFn& callback, const Config& config);

// The chunk cache's names and checks, shared by the chunk download (chunk_download.h), the
// install pipeline and the space forecast.
namespace chunkstep {

struct Paths {
  std::filesystem::path cacheDir;
  std::filesystem::path cache;  // <Root>/cache/<digest>
  std::filesystem::path part;   // the same with ".part"
};

// "invalid chunk" unless the digest is a hash and the sizes are within the chunk limits.
Result<void> check(std::string_view digest, std::int64_t size, std::int64_t compressedSize);
Paths paths(const Layout& layout, std::string_view digest);

// A cache entry of the right length that may be read (examined without following links).
bool cachedLooksValid(const Paths& p, std::int64_t compressedSize);
// The content of a valid cache entry; an invalid entry is deleted and nothing returned.
std::optional<std::vector<std::uint8_t>> readCached(const Paths& p, std::string_view digest,
                                                    std::int64_t size, std::int64_t compressedSize,
                                                    Decoder& decoder);
// The same, decoded into a buffer from `pool` (`size` must be a valid chunk size).
std::optional<internal::Buffer> readCached(const Paths& p, std::string_view digest,
                                           std::int64_t size, std::int64_t compressedSize,
                                           Decoder& decoder, internal::BufferPool& pool);

// The offset the body starts at: 0 for a 200, `offset` for a 206 with the exact Content-Range,
// else "chunk HTTP/range mismatch: %d".
Result<std::uint64_t> acceptResponse(int status, const std::optional<std::string>& contentRange,
                                     std::uint64_t offset, std::int64_t compressedSize);

}  // namespace chunkstep

}  // namespace sk::updater
