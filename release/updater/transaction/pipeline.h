#pragma once
// The files of a release built from their chunks with the work overlapping: downloads run ahead
// (several requests in flight over one connection cache), one thread decodes and checks chunks
// in manifest order, another writes and hashes the files, and flushes and renames go to a
// third. The result is the one the chunks and files taken one after the other would give.
#include <filesystem>
#include <set>

#include "common/context.h"
#include "common/error.h"
#include "release/updater/config.h"
#include "release/updater/formats/manifest.h"
#include "release/updater/root/layout.h"
#include "release/updater/state.h"

namespace sk::updater::internal {

// Chunk requests in flight at once. Each costs a round trip before its first byte: with 50 ms
// per request and chunks of about 0.7 MB on the wire (1.2 MiB of content), twelve keep about
// 170 MB/s coming (about 300 MB/s of content) while each request also spends time on its
// transfer; eight measured 120-155 MB/s of content there, twelve 190. Memory holds at most this
// many compressed chunks (4.2 MB at most each, 0.7 MB typically) beside a few decoded ones. A
// transaction starts with one request and allows one more for each answer that has begun, up
// to this number.
inline constexpr long kRequestsInFlight = 12;

// Writes every file of `manifest` under `staging` (each path joined as the manifest gives it,
// parents created, the program file marked executable), every chunk fetched as fetchChunk does
// (cache first, resumed partial files, verified before use, kept in the cache), every file
// flushed to stable storage and checked against its SHA-256 ("file hash mismatch: %s"). All
// flushes and renames have completed when it returns. `parents` receives the directories that
// hold the files.
//
// `callback` runs on the calling thread, once per chunk download, with DownloadedBytes only
// growing. Downloads may end in any order; the error returned is the one met first in manifest
// order (file by file, chunk by chunk), and later work is abandoned as soon as an earlier error
// is known. Cancelling `context` stops every request and thread within about 50 ms (plus a
// flush under way) and returns the context's error.
Result<void> buildFiles(const Context& context, const Manifest& manifest,
                        const std::filesystem::path& staging, Progress& progress,
                        const ProgressFn& callback, const Config& config, const Layout& layout,
                        std::set<std::filesystem::path>& parents);

}  // namespace sk::updater::internal
