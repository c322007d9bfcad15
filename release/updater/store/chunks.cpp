/*
 * Produces the verified content of a chunk named by its digest, from the cache when the entry
 * there decodes, else by a resumable download that ends in the cache. Whatever the source, the
 * bytes pass the same gate: compressed length, Zstandard decoding into a bounded output, content
 * length, then hash. fetchChunk() drives the sequence, and transfer() makes one request and feeds
 * it to a ChunkDownload, which calls back into the checks and decode functions here. A Decoder can
 * be reused from chunk to chunk but holds a single context, so it serves one thread at a time.
 */
#include "release/updater/store/chunks.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <string>

#include "release/updater/failures.h"
#include "release/updater/formats/manifest.h"
#include "release/updater/net/http.h"
#include "release/updater/net/retry.h"
#include "release/updater/platform/file.h"
#include "release/updater/platform/platform.h"
#include "release/updater/store/chunk_download.h"

namespace sk::updater {
namespace {

constexpr int kWindowLogMax = 22;  // 4 MiB

Error decoderError(std::string text) { return Error::of(ErrorKind::Decode, std::move(text)); }
Error zstdError(std::size_t code) { return decoderError(ZSTD_getErrorName(code)); }

ZSTD_DCtx* dctx(void* p) { return static_cast<ZSTD_DCtx*>(p); }

// Refuses any frame that declares a window above the limit. The decoder's own window limit
// is not enough: when a frame states its content size and the output buffer can hold it,
// libzstd decodes it in one pass and never consults the limit.
Result<void> checkFrameHeaders(std::span<const std::uint8_t> data) {
  std::size_t pos = 0;
  // Input may hold several frames in a row, and each declares its own window, so each is checked
  // and then stepped over.
  while (pos < data.size()) {
    ZSTD_frameHeader header{};
    const std::size_t rc = ZSTD_getFrameHeader(&header, data.data() + pos, data.size() - pos);
    if (ZSTD_isError(rc)) return fail(zstdError(rc));
    if (rc != 0) return fail(decoderError("truncated Zstandard frame"));
    if (header.frameType != ZSTD_skippableFrame && header.windowSize > Decoder::kMaxWindow) {
      return fail(decoderError(ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge)));
    }
    // This follows the block headers to the end of the frame without decoding and fails when the
    // frame is cut short, so pos cannot run past the input.
    const std::size_t size = ZSTD_findFrameCompressedSize(data.data() + pos, data.size() - pos);
    if (ZSTD_isError(size)) return fail(zstdError(size));
    pos += size;
  }
  return {};
}

// One request for the download, its body read as a stream into the partial file.
Result<void> transfer(const Context& context, internal::ChunkDownload& download,
                      const Config& config) {
  auto response = client(config)->get(context, download.url(), download.requestHeaders());
  if (!response) return fail(response.error());
  std::optional<Error> readError;
  // A refused head skips the reading, yet end() below still runs: it turns the refusal kept in the
  // download into the outcome.
  if (download.head(response->status(), response->header("Content-Range"),
                    response->header("Retry-After"))) {
    std::vector<std::uint8_t> buffer(128 * 1024);
    for (;;) {
      auto n = response->read(buffer);
      if (!n) {
        readError = n.error();
        break;
      }
      if (*n == 0 || !download.body(std::span(buffer.data(), *n))) break;
    }
  }
  auto ended = download.end(std::move(readError));
  response->close();
  return ended;
}

// Reports one transfer of a download. `counted` is what earlier transfers of it added to
// DownloadedBytes: when this answer started the partial file over, that is taken back first,
// and the rest of what it threw away from HeldBytes.
void report(const internal::ChunkDownload& download, std::string_view digest, Progress& progress,
            const ProgressFn& callback, std::int64_t& counted) {
  const auto discarded = static_cast<std::int64_t>(download.discarded());
  // Example: 400 bytes are thrown away, of which earlier transfers counted 300. DownloadedBytes
  // drops by 300 and HeldBytes by the other 100; if 1000 bytes then arrived, counted goes from 300
  // to 1000.
  const std::int64_t taken = std::min(discarded, counted);
  progress.DownloadedBytes -= taken;
  progress.HeldBytes = std::max<std::int64_t>(0, progress.HeldBytes - (discarded - taken));
  counted += static_cast<std::int64_t>(download.received()) - taken;
  progress.DownloadedBytes += static_cast<std::int64_t>(download.received());
  progress.Path = std::string(digest);
  if (callback) callback(progress);
}

}  // namespace

Decoder::Decoder() {
  ZSTD_DCtx* c = ZSTD_createDCtx();
  // The window limit is also checked frame by frame before decoding (see checkFrameHeaders);
  // decompressing into a fixed buffer bounds the output.
  if (c != nullptr && ZSTD_isError(ZSTD_DCtx_setParameter(c, ZSTD_d_windowLogMax, kWindowLogMax))) {
    // Without the window limit the context is not used at all: a null context makes both
    // decompress methods fail with an error instead.
    ZSTD_freeDCtx(c);
    c = nullptr;
  }
  context_ = c;
}

Decoder::~Decoder() {
  if (context_ != nullptr) ZSTD_freeDCtx(dctx(context_));
}

Decoder::Decoder(Decoder&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }

Decoder& Decoder::operator=(Decoder&& other) noexcept {
  if (this != &other) {
    if (context_ != nullptr) ZSTD_freeDCtx(dctx(context_));
    context_ = other.context_;
    other.context_ = nullptr;
  }
  return *this;
}

Result<std::vector<std::uint8_t>> Decoder::decompress(std::span<const std::uint8_t> data,
                                                      std::size_t capacity) {
  if (context_ == nullptr) return fail(decoderError("Zstandard decoder unavailable"));
  // Tested before the vector is made, since making it allocates and clears the full capacity.
  if (capacity > kMaxOutput) {
    return fail(decoderError("decompressed size exceeds the decoder's memory limit"));
  }
  std::vector<std::uint8_t> out(capacity);
  auto n = decompressInto(data, out);
  if (!n) return fail(n.error());
  out.resize(*n);
  return out;
}

Result<std::size_t> Decoder::decompressInto(std::span<const std::uint8_t> data,
                                            std::span<std::uint8_t> out) {
  if (context_ == nullptr) return fail(decoderError("Zstandard decoder unavailable"));
  if (out.size() > kMaxOutput) {
    return fail(decoderError("decompressed size exceeds the decoder's memory limit"));
  }
  if (auto headers = checkFrameHeaders(data); !headers) return fail(headers.error());
  ZSTD_DCtx* c = dctx(context_);
  // Drops what an earlier failed call may have left of an unfinished frame but keeps the
  // parameters, so the window limit set in the constructor still applies.
  ZSTD_DCtx_reset(c, ZSTD_reset_session_only);

  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  std::uint8_t probe = 0;
  // Starting at 1 makes empty input enter the loop, where it is found truncated.
  std::size_t hint = 1;  // non-zero while a frame is unfinished
  while (input.pos < input.size || hint != 0) {
    // With the output full, a one-byte probe tells "frame ends here" from "more output".
    ZSTD_outBuffer probeBuffer{&probe, 1, 0};
    // Example with room for 10 bytes: if the frame holds 10, the probe stays empty while the
    // decoder reads the frame's end and the hint becomes 0. If it holds 11, the last byte lands in
    // the probe and the call fails as too small.
    ZSTD_outBuffer& target = output.pos < output.size ? output : probeBuffer;
    const std::size_t inBefore = input.pos;
    const std::size_t outBefore = output.pos;
    hint = ZSTD_decompressStream(c, &target, &input);
    if (ZSTD_isError(hint)) return fail(zstdError(hint));
    if (probeBuffer.pos > 0) {
      return fail(decoderError(ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall)));
    }
    // Being out of input is not enough, as the decoder may still be handing out buffered bytes. A
    // call that moves neither position shows that the frame lacks input.
    if (hint != 0 && input.pos == input.size && input.pos == inBefore && output.pos == outBefore &&
        probeBuffer.pos == 0) {
      return fail(decoderError("truncated Zstandard frame"));
    }
  }
  return output.pos;
}

Result<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> raw, std::string_view digest,
                                         std::int64_t size, std::int64_t compressedSize,
                                         Decoder& decoder) {
  if (compressedSize < 0 || raw.size() != static_cast<std::uint64_t>(compressedSize)) {
    return fail("compressed chunk " + std::string(failures::kSizeMismatch));
  }
  // A negative size must stop here: cast to size_t it would become a huge capacity.
  if (size < 0) return fail("chunk " + std::string(failures::kIntegrity) + " failure");
  auto out = decoder.decompress(raw, static_cast<std::size_t>(size));
  if (!out) return fail(out.error());
  // Longer content has already failed, since the capacity was exactly the expected size. This
  // catches shorter content, and the hash is then taken over content of the right length.
  if (out->size() != static_cast<std::uint64_t>(size) || hash(*out) != digest) {
    return fail("chunk " + std::string(failures::kIntegrity) + " failure");
  }
  return out;
}

Result<void> decodeInto(std::span<const std::uint8_t> raw, std::string_view digest,
                        std::int64_t size, std::int64_t compressedSize, Decoder& decoder,
                        std::span<std::uint8_t> out) {
  if (compressedSize < 0 || raw.size() != static_cast<std::uint64_t>(compressedSize)) {
    return fail("compressed chunk " + std::string(failures::kSizeMismatch));
  }
  if (size < 0 || out.size() != static_cast<std::uint64_t>(size)) {
    return fail("chunk " + std::string(failures::kIntegrity) + " failure");
  }
  // On failure the output may hold part of the content or wrong bytes, so a caller must use it
  // only after success.
  auto n = decoder.decompressInto(raw, out);
  if (!n) return fail(n.error());
  if (*n != out.size() || hash(out.first(*n)) != digest) {
    return fail("chunk " + std::string(failures::kIntegrity) + " failure");
  }
  return {};
}

namespace chunkstep {

Result<void> check(std::string_view digest, std::int64_t size, std::int64_t compressedSize) {
  // The digest becomes a file name and a URL path: never trust that the caller checked it.
  if (!hashPattern.matches(digest) || size < 1 || size > kMaxChunkSize || compressedSize < 1 ||
      compressedSize > kMaxCompressedChunkSize) {
    // Both sizes start at 1, so an empty chunk is invalid, and later casts to unsigned types keep
    // their value.
    return fail(std::string(failures::kInvalidChunk));
  }
  return {};
}

Paths paths(const Layout& layout, std::string_view digest) {
  return Paths{layout.cache(), layout.chunk(digest), layout.partialChunk(digest)};
}

bool cachedLooksValid(const Paths& p, std::int64_t compressedSize) {
  // Looks at type and length without reading: an entry of the right length with altered bytes
  // passes, and readCached() is what detects it.
  const auto entry = internal::examine(p.cache);
  return entry.type == internal::Entry::Regular &&
         entry.size == static_cast<std::uint64_t>(compressedSize);
}

std::optional<std::vector<std::uint8_t>> readCached(const Paths& p, std::string_view digest,
                                                    std::int64_t size, std::int64_t compressedSize,
                                                    Decoder& decoder) {
  // An entry of the wrong length would fail decode's length check: it is not even read, so a
  // planted huge file costs no memory.
  const auto entry = internal::examine(p.cache);
  // No content means the caller has to fetch. Something other than a regular file is left where it
  // is.
  if (entry.type != internal::Entry::Regular) return std::nullopt;
  bool invalid = entry.size != static_cast<std::uint64_t>(compressedSize);
  if (!invalid) {
    if (auto cached = internal::readRegularFile(p.cache)) {
      auto content = decode(*cached, digest, size, compressedSize, decoder);
      if (content) return std::move(*content);
      // Set after a failed decode. An entry that could not be read stays, since nothing is known
      // about its bytes.
      invalid = true;
    }
  }
  std::error_code ignored;
  if (invalid) std::filesystem::remove(p.cache, ignored);
  return std::nullopt;
}

std::optional<internal::Buffer> readCached(const Paths& p, std::string_view digest,
                                           std::int64_t size, std::int64_t compressedSize,
                                           Decoder& decoder, internal::BufferPool& pool) {
  const auto entry = internal::examine(p.cache);
  if (entry.type != internal::Entry::Regular) return std::nullopt;
  // The size is also checked here because it decides how large a buffer is taken from the pool,
  // before any decoding.
  bool invalid = entry.size != static_cast<std::uint64_t>(compressedSize) || size < 1 ||
                 size > kMaxChunkSize;
  if (!invalid) {
    if (auto cached = internal::readRegularFile(p.cache)) {
      internal::Buffer out = pool.take(static_cast<std::size_t>(size));
      if (decodeInto(*cached, digest, size, compressedSize, decoder, out.span())) return out;
      invalid = true;
    }
  }
  std::error_code ignored;
  if (invalid) std::filesystem::remove(p.cache, ignored);
  return std::nullopt;
}

namespace {

// The reason phrase of the statuses that say "not now", as servers send it.
std::string_view reasonOf(int status) {
  switch (status) {
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

Result<std::uint64_t> acceptResponse(int status, const std::optional<std::string>& contentRange,
                                     std::uint64_t offset, std::int64_t compressedSize) {
  // A server may ignore Range and send the whole chunk; the body then starts at 0 whatever the
  // offset was.
  if (status == 200) return std::uint64_t{0};
  // A busy or failing server, not a wrong answer: the release itself is not in question.
  if (transientStatus(status)) {
    return fail("chunk HTTP " + std::to_string(status) + " " + std::string(reasonOf(status)) +
                ": " + std::string(failures::kServerBusy));
  }
  // A 206 must continue exactly at the offset: with 400 of 1000 bytes present, a range starting
  // elsewhere would be appended at 400 and spoil the file.
  if (status != 206 || !contentRange ||
      !contentRangeMatches(*contentRange, offset, static_cast<std::uint64_t>(compressedSize))) {
    return fail("chunk HTTP/" + std::string(failures::kRangeMismatch) + ": " +
                std::to_string(status));
  }
  return offset;
}

}  // namespace chunkstep

Result<std::vector<std::uint8_t>> fetchChunk(const Context& context, std::string_view digest,
                                             std::int64_t size, std::int64_t compressedSize,
                                             Decoder& decoder, Progress& progress,
                                             const ProgressFn& callback, const Config& config) {
  if (auto e = context.err()) return fail(*e);
  if (auto valid = chunkstep::check(digest, size, compressedSize); !valid) {
    return fail(valid.error());
  }
  const Layout layout = Layout::of(config);
  const auto p = chunkstep::paths(layout, digest);
  // A cache hit makes no request and leaves the progress and the callback alone.
  if (auto content = chunkstep::readCached(p, digest, size, compressedSize, decoder)) {
    if (auto e = context.err()) return fail(*e);
    return std::move(*content);
  }

  auto download =
      internal::ChunkDownload::resume(layout, config.Server, digest, size, compressedSize);
  if (!download) return fail(download.error());
  const auto http = client(config);
  RetryClock waited(http->resilience().Retries.RunWaiting);
  Result<std::vector<std::uint8_t>> content = fail("chunk not fetched");
  // Bytes that arrived whole but fail their check may have been damaged on the way (a proxy, a
  // flaky network card): they are fetched once more from the start before the failure stands.
  const int fetches = http->resilience().Retries.Attempts > 1 ? 2 : 1;
  std::int64_t counted = 0;  // this chunk's bytes in progress.DownloadedBytes
  for (int fetch = 0; fetch < fetches; ++fetch) {
    // A partial file completed by an earlier run goes straight to the check.
    if (!download->whole()) {
      auto got = retrying<bool>(
          context, http->resilience(), waited, "chunk " + std::string(digest),
          [&]() -> Attempted<bool> {
            auto sent = transfer(context, *download, config);
            // Reported before restart(), which zeroes the received and discarded counts needed
            // here.
            if (download->accepted()) report(*download, digest, progress, callback, counted);
            if (sent) return true;
            const bool transient = download->transient();
            if (transient) {
              // Takes the offset anew: if 400 of 1000 bytes arrived before the connection broke,
              // the next attempt asks from 400 on.
              if (auto again = download->restart(); !again) {
                return std::unexpected(Failure{again.error()});
              }
            }
            return std::unexpected(Failure{sent.error(), transient, download->retryAfter()});
          });
      if (!got) return fail(got.error());
    }
    content = download->verify(decoder);
    // A system error says nothing about the bytes, so fetching them again is no answer to it. On
    // the last round the failure stands.
    if (content || content.error().is(ErrorKind::System) || fetch + 1 == fetches) break;
    // The failed check removed the bad file, so this normally finds offset 0 and the second fetch
    // is a full one.
    if (auto again = download->restart(); !again) return fail(again.error());
  }
  if (!content) return fail(content.error());
  // Kept before the last look at the context: a cancelled run still leaves its verified chunk for
  // the next one.
  if (auto kept = internal::keepChunk(download->paths()); !kept) return fail(kept.error());
  if (auto e = context.err()) return fail(*e);
  return content;
}

}  // namespace sk::updater
