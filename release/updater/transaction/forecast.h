#pragma once
// The disk space an install needs, forecast before its first chunk request, so that an install
// that cannot fit is refused before it writes a byte instead of failing half-way.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/error.h"
#include "release/updater/formats/manifest.h"
#include "release/updater/platform/tree.h"
#include "release/updater/root/layout.h"

namespace sk::updater::internal {

// Bytes the install of `manifest` adds under the root before its commit:
//   the compressed bytes still to download (chunks without a cache entry; for a chunk with a
//   partial download, what the partial file lacks),
// + the decoded size of every file of the release (each is written in full in the new version
//   directory),
// + the stored envelope (`envelopeSize` bytes),
// + the margin: 4 KiB for every file, directory and cache entry the install creates (each may
//   leave one 4 KiB allocation unit partly used: NTFS's default cluster, ext4's block), and
//   1 MiB for current.json with its temporary copy and the file system's own records.
// `cache` is the listing of the root's cache (listDirectory, or what reclaimCache left).
std::uint64_t spaceNeeded(const Layout& layout, const Manifest& manifest,
                          std::uint64_t envelopeSize, const std::vector<DirEntry>& cache);

// Compares spaceNeeded with the free space of the root's volume. When it cannot fit, fails with a
// disk-full error (std::errc::no_space_on_device) reading
// "not enough space: <needed> MB needed, <free> MB free" (1 MB = 1,048,576 bytes; needed
// rounded up, free rounded down). When the free space cannot be determined, the install goes on.
Result<void> checkSpace(const Layout& layout, const Manifest& manifest,
                        std::uint64_t envelopeSize, const std::vector<DirEntry>& cache);

}  // namespace sk::updater::internal
