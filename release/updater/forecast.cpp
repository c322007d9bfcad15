#include "release/updater/forecast.h"

#include <string>
#include <string_view>
#include <unordered_set>

#include "release/updater/chunks_internal.h"
#include "release/updater/platform.h"
#include "release/updater/state.h"

namespace sk::updater::internal {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kAllocationUnit = 4096;
constexpr std::uint64_t kFixedMargin = std::uint64_t{1} << 20;
constexpr std::uint64_t kMB = std::uint64_t{1} << 20;

// Compressed bytes still to download for one chunk, and whether it makes a new cache entry.
std::uint64_t missingBytes(const fs::path& cache, const Chunk& chunk, bool& creates) {
  const auto size = static_cast<std::uint64_t>(chunk.CompressedSize);
  const fs::path entry = cache / platform::toPath(chunk.SHA256);
  const EntryInfo cached = examine(entry);
  // A cache entry of the wrong length fails its check and is fetched again.
  if (cached.type == Entry::Regular && cached.size == size) return 0;
  creates = true;
  fs::path part = entry;
  part += platform::toPath(layout::kPartSuffix);
  const EntryInfo partial = examine(part);
  if (partial.type == Entry::Regular && partial.size <= size) return size - partial.size;
  return size;
}

}  // namespace

std::uint64_t spaceNeeded(const fs::path& root, const Manifest& manifest,
                          std::uint64_t envelopeSize) {
  const fs::path cache = root / layout::kCache;
  std::unordered_set<std::string_view> seen;
  std::unordered_set<std::string_view> dirs;
  std::uint64_t bytes = envelopeSize;
  std::uint64_t entries = 0;
  for (const File& file : manifest.Files) {
    bytes += static_cast<std::uint64_t>(file.Size);
    ++entries;
    const std::string_view path = file.Path;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      if (dirs.insert(path.substr(0, slash)).second) ++entries;
    }
    for (const Chunk& chunk : file.Chunks) {
      if (!seen.insert(chunk.SHA256).second) continue;
      bool creates = false;
      bytes += missingBytes(cache, chunk, creates);
      if (creates) ++entries;
    }
  }
  return bytes + entries * kAllocationUnit + kFixedMargin;
}

Result<void> checkSpace(const fs::path& root, const Manifest& manifest,
                        std::uint64_t envelopeSize) {
  auto available = platform::freeSpace(platform::fromPath(root));
  if (!available) return {};
  const std::uint64_t needed = spaceNeeded(root, manifest, envelopeSize);
  if (needed <= *available) return {};
  return fail(Error::system(std::make_error_code(std::errc::no_space_on_device),
                            "not enough space: " + std::to_string((needed + kMB - 1) / kMB) +
                                " MB needed, " + std::to_string(*available / kMB) + " MB free"));
}

}  // namespace sk::updater::internal
