/*
 * Deletes the version directories, stored manifests and cached chunks that the installed state no
 * longer needs. keepInstalled turns the current and previous directory names of a State into a
 * Keep, verifying each stored envelope to collect its chunk digests, and reclaim runs three passes
 * against that one Keep. An envelope that cannot be read or verified clears digestsKnown, which
 * stops the cache pass but not the other two. removeLeftovers reads the state itself and runs
 * without digests, so it leaves the cache alone.
 */
#include "release/updater/reclaim.h"

#include "release/updater/platform.h"

namespace sk::updater::internal {

namespace fs = std::filesystem;

void Keep::addChunks(const Manifest& manifest) {
  for (const File& file : manifest.Files) {
    for (const Chunk& chunk : file.Chunks) digests.insert(chunk.SHA256);
  }
}

Keep keepInstalled(const Config& config, const State& state) {
  Keep keep;
  const fs::path manifests = platform::toPath(config.Root) / layout::kManifests;
  for (const std::string& dir : {state.Directory, state.PreviousDirectory}) {
    if (dir.empty() || !namePattern.matches(dir)) continue;
    // Recorded before the envelope is read, so a version with an unreadable envelope still keeps
    // its directory and manifest.
    keep.directories.insert(dir);
    auto envelope = platform::readFile(platform::fromPath(manifests / (dir + ".json")));
    if (!envelope) {
      keep.digestsKnown = false;
      continue;
    }
    auto manifest = Verify(*envelope, config.PublicKey);
    if (!manifest) {
      keep.digestsKnown = false;
      continue;
    }
    keep.addChunks(*manifest);
  }
  return keep;
}

// "release-42" passes; "release-" and "release-4a" do not, and both passes below leave such names
// in place.
bool isReleaseName(std::string_view name) {
  if (!name.starts_with(layout::kReleasePrefix) || name.size() == layout::kReleasePrefix.size() ||
      !namePattern.matches(name)) {
    return false;
  }
  for (char c : name.substr(layout::kReleasePrefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void reclaimVersions(const fs::path& root, const Keep& keep) {
  const fs::path versions = root / layout::kVersions;
  for (const DirEntry& e : listDirectory(versions)) {
    if (e.kind != DirEntry::Kind::Directory || !isReleaseName(e.name) ||
        keep.directories.contains(e.name)) {
      continue;
    }
    removeTree(versions / platform::toPath(e.name));
  }
}

void reclaimManifests(const fs::path& root, const Keep& keep) {
  constexpr std::string_view kSuffix = ".json";
  const fs::path manifests = root / layout::kManifests;
  for (const DirEntry& e : listDirectory(manifests)) {
    if (e.kind != DirEntry::Kind::File || !e.name.ends_with(kSuffix)) continue;
    // The suffix test above keeps the subtraction from wrapping: "release-42.json" is 15
    // characters, less 5 gives "release-42".
    const std::string_view dir = std::string_view(e.name).substr(0, e.name.size() - kSuffix.size());
    if (!isReleaseName(dir) || keep.directories.contains(dir)) continue;
    removeFile(manifests / platform::toPath(e.name));
  }
}

std::vector<DirEntry> reclaimCache(const fs::path& root, const Keep& keep) {
  const fs::path cache = root / layout::kCache;
  std::vector<DirEntry> entries = listDirectory(cache);
  // With one kept version's digests missing, its chunks would look unused, so nothing is deleted
  // and the full listing is returned.
  if (!keep.digestsKnown) return entries;
  std::string digest;
  std::erase_if(entries, [&](const DirEntry& e) {
    if (e.kind != DirEntry::Kind::File) return false;
    std::string_view name = e.name;
    // A partial download is judged by the digest it belongs to, so the partial of a kept chunk
    // stays.
    if (name.ends_with(layout::kPartSuffix)) name.remove_suffix(layout::kPartSuffix.size());
    if (!hashPattern.matches(name)) return false;
    digest.assign(name);
    if (keep.digests.contains(digest)) return false;
    // An entry leaves the list only when its file is really gone; one that fails to delete is
    // still returned.
    return removeFile(cache / platform::toPath(e.name));
  });
  return entries;
}

void reclaim(const fs::path& root, const Keep& keep) {
  reclaimVersions(root, keep);
  static_cast<void>(reclaimCache(root, keep));
  reclaimManifests(root, keep);
}

void removeLeftovers(const Config& config) {
  State state;
  if (auto status = Status(config)) {
    state = std::move(*status);
  } else if (!platform::isNotFound(status.error())) {
    return;
  }
  Keep keep;
  for (const std::string& dir : {state.Directory, state.PreviousDirectory}) {
    if (!dir.empty()) keep.directories.insert(dir);
  }
  const fs::path root = platform::toPath(config.Root);
  reclaimVersions(root, keep);
  reclaimManifests(root, keep);
}

}  // namespace sk::updater::internal
