#include "release/updater/transaction/forecast.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "release/updater/platform/file.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/tree.h"
#include "release/updater/state.h"
#include "release/updater/failures.h"

namespace sk::updater::internal {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kAllocationUnit = 4096;
constexpr std::uint64_t kFixedMargin = std::uint64_t{1} << 20;
constexpr std::uint64_t kMB = std::uint64_t{1} << 20;

// Chunk digests are uniformly distributed hexadecimal text: their first 16 characters make a
// good hash, at a fraction of the cost of hashing all 64.
struct DigestHash {
  std::size_t operator()(std::string_view s) const noexcept {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, s.data(), std::min<std::size_t>(s.size(), 8));
    if (s.size() > 8) std::memcpy(&b, s.data() + 8, std::min<std::size_t>(s.size() - 8, 8));
    return static_cast<std::size_t>((a * 0x9E3779B97F4A7C15ull) ^ (b + s.size()));
  }
};

// One distinct chunk of the release and what the cache holds of it.
struct ChunkState {
  std::uint64_t compressedSize = 0;
  bool cached = false;  // an entry present counts as complete: entries are only ever made by
                        // renaming a verified download onto them
  bool partial = false;
};

}  // namespace

std::uint64_t spaceNeeded(const Layout& layout, const Manifest& manifest,
                          std::uint64_t envelopeSize, const std::vector<DirEntry>& cache) {
  std::size_t count = 0;
  for (const File& file : manifest.Files) count += file.Chunks.size();
  std::unordered_map<std::string_view, ChunkState, DigestHash> chunks;
  chunks.reserve(count);
  std::unordered_set<std::string_view> dirs;
  std::string_view previousDir;
  std::uint64_t bytes = envelopeSize;
  std::uint64_t entries = 0;
  for (const File& file : manifest.Files) {
    bytes += static_cast<std::uint64_t>(file.Size);
    ++entries;
    // Directories: those of the file before were all counted (manifests list neighbours
    // together, so this skips most lookups).
    const std::string_view path = file.Path;
    const std::string_view dir = path.substr(0, path.rfind('/') + 1);
    if (dir != previousDir) {
      for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
           slash = path.find('/', slash + 1)) {
        if (dirs.insert(path.substr(0, slash)).second) ++entries;
      }
      previousDir = dir;
    }
    for (const Chunk& chunk : file.Chunks) {
      chunks.try_emplace(chunk.SHA256, ChunkState{static_cast<std::uint64_t>(chunk.CompressedSize)});
    }
  }
  // One pass over the cache's listing, which costs less than looking up tens of thousands of
  // chunks on disk one by one.
  for (const DirEntry& e : cache) {
    if (e.kind != DirEntry::Kind::File) continue;
    const ParsedName n = parseName(e.name);
    if (n.kind != NameKind::Chunk && n.kind != NameKind::PartialChunk) continue;
    const auto it = chunks.find(n.stem);
    if (it == chunks.end()) continue;
    (n.kind == NameKind::PartialChunk ? it->second.partial : it->second.cached) = true;
  }
  for (const auto& [digest, chunk] : chunks) {
    if (chunk.cached) continue;
    ++entries;  // the new cache entry
    std::uint64_t missing = chunk.compressedSize;
    if (chunk.partial) {
      // What the partial download lacks; one too long or hard-linked is downloaded again.
      const EntryInfo info = examine(layout.partialChunk(digest));
      if (info.type == Entry::Regular && info.links <= 1 && info.size <= missing) {
        missing -= info.size;
      }
    }
    bytes += missing;
  }
  return bytes + entries * kAllocationUnit + kFixedMargin;
}

Result<void> checkSpace(const Layout& layout, const Manifest& manifest,
                        std::uint64_t envelopeSize, const std::vector<DirEntry>& cache) {
  auto available = platform::freeSpace(layout.root());
  if (!available) return {};
  const std::uint64_t needed = spaceNeeded(layout, manifest, envelopeSize, cache);
  if (needed <= *available) return {};
  return fail(Error::system(std::make_error_code(std::errc::no_space_on_device),
                            std::string(failures::kNotEnoughSpace) + ": " +
                                std::to_string((needed + kMB - 1) / kMB) + " MB needed, " +
                                std::to_string(*available / kMB) + " MB free"));
}

}  // namespace sk::updater::internal
