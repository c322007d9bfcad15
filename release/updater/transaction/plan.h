#pragma once
// What an install will do for each chunk occurrence of a release, decided before any work
// starts: where the occurrence's compressed bytes come from. The pipeline carries the plan out.
#include <cstddef>
#include <vector>

#include "release/updater/formats/manifest.h"
#include "release/updater/root/layout.h"

namespace sk::updater::internal {

// Where an occurrence's compressed bytes come from.
enum class Source {
  Cached,    // a cache entry of the right length (verified when read; a bad one is downloaded)
  Repeat,    // the cache entry an earlier occurrence of the same chunk leaves
  Partial,   // downloaded, resumed from the partial file an earlier run left
  Download,  // downloaded from the start
};

// One chunk occurrence, in manifest order: file by file, chunk by chunk.
struct PlannedChunk {
  std::size_t file = 0;
  std::size_t index = 0;  // within the file
  const Chunk* chunk = nullptr;
  Source source = Source::Download;
};

using Plan = std::vector<PlannedChunk>;

// The occurrence's bytes come from a download it starts itself.
inline bool fromDownload(Source s) { return s == Source::Download || s == Source::Partial; }

// The plan for `manifest` against the root's chunk cache, as it stands now. Examines
// entries without following links and changes nothing; a chunk that is not valid (a digest that
// is no hash, sizes beyond the limits) is planned as a download, which then fails.
Plan makePlan(const Manifest& manifest, const Layout& layout);

}  // namespace sk::updater::internal
