/*
 * Decides where the compressed bytes of each chunk occurrence will come from, by looking at the
 * cache and partial files on disk; only the first occurrence of a digest is examined, later ones
 * become repeats.
 */
#include "release/updater/transaction/plan.h"

#include <string_view>
#include <unordered_set>

#include "release/updater/platform/file.h"
#include "release/updater/store/chunks.h"

namespace sk::updater::internal {
namespace {

Source sourceOf(const Chunk& c, const Layout& layout) {
  if (!chunkstep::check(c.SHA256, c.Size, c.CompressedSize)) return Source::Download;
  const auto paths = chunkstep::paths(layout, c.SHA256);
  if (chunkstep::cachedLooksValid(paths, c.CompressedSize)) return Source::Cached;
  const auto part = examine(paths.part);
  // A partial file may be as long as the whole chunk, but not longer. One with a second hard link
  // is refused, since appending to it would change the other name's content too.
  if (part.type == Entry::Regular && part.links == 1 && part.size > 0 &&
      part.size <= static_cast<std::uint64_t>(c.CompressedSize)) {
    return Source::Partial;
  }
  return Source::Download;
}

}  // namespace

// The plan points into `manifest`, which must outlive it unchanged.
Plan makePlan(const Manifest& manifest, const Layout& layout) {
  Plan plan;
  std::unordered_set<std::string_view> seen;
  for (std::size_t f = 0; f < manifest.Files.size(); ++f) {
    const File& file = manifest.Files[f];
    for (std::size_t c = 0; c < file.Chunks.size(); ++c) {
      const Chunk& chunk = file.Chunks[c];
      // Later occurrences read the cache entry the first one leaves.
      const Source source =
          seen.insert(chunk.SHA256).second ? sourceOf(chunk, layout) : Source::Repeat;
      plan.push_back({f, c, &chunk, source});
    }
  }
  return plan;
}

}  // namespace sk::updater::internal
