// Chunk compression and the launcher-equivalent chunk check.
#include <memory>

#include <zstd.h>

#include "release/updater/formats/sha256.h"
#include "tools/publish/publish.h"

namespace sk::publish {
namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

Error zstdError(std::string_view what, std::size_t code) {
  return Error::of(ErrorKind::Decode, std::string(what) + ": " + ZSTD_getErrorName(code));
}

}  // namespace

Result<std::string> compressChunk(std::span<const std::uint8_t> data, int level, int windowLog) {
  // One context per thread: compression runs on several threads at once.
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return fail("zstd: out of memory");
  ZSTD_CCtx* c = cctx.get();
  ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
  for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, level},
                              std::pair{ZSTD_c_windowLog, windowLog},
                              std::pair{ZSTD_c_contentSizeFlag, 1}}) {
    if (const std::size_t r = ZSTD_CCtx_setParameter(c, param, value); ZSTD_isError(r)) {
      return fail(zstdError("zstd parameter", r));
    }
  }
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  if (ZSTD_isError(n)) return fail(zstdError("zstd", n));
  out.resize(n);
  return out;
}

Result<std::string> compressForStore(std::span<const std::uint8_t> data, int level) {
  if (level <= kProbeLevel) return compressChunk(data, level);
  auto probe = compressChunk(data, kProbeLevel);
  if (!probe) return probe;
  // Bytes the cheap level cannot shrink by a 32nd are noise to a higher level as well (packed
  // textures, audio, video): its search would cost a hundred times the time for a few bytes.
  if (probe->size() > data.size() - data.size() / kProbeGain) return probe;
  return compressChunk(data, level);
}

Result<void> checkChunk(std::string_view compressed, std::int64_t size, std::string_view digest) {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return fail("zstd: out of memory");
  ZSTD_DCtx* d = dctx.get();
  ZSTD_DCtx_reset(d, ZSTD_reset_session_and_parameters);
  // The streaming decoder honours the window limit (the one-pass call ignores it).
  ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kWindowLog);
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  std::size_t r = 1;
  while (in.pos < in.size) {
    r = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(r)) return fail(zstdError("zstd", r));
    if (o.pos == o.size) return fail("chunk decodes to more than its size");
    if (r == 0 && in.pos < in.size) return fail("chunk has data after its frame");
  }
  if (r != 0) return fail("chunk is truncated");
  if (static_cast<std::int64_t>(o.pos) != size) return fail("chunk decodes to the wrong size");
  if (updater::hash(std::string_view(out.data(), o.pos)) != digest) {
    return fail("chunk content does not match its digest");
  }
  return {};
}

}  // namespace sk::publish
