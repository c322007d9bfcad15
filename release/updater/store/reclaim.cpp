#include "release/updater/store/reclaim.h"

#include "release/updater/platform/platform.h"
#include "release/updater/store/atomic.h"
#include "release/updater/store/stored_release.h"

namespace sk::updater::internal {

namespace fs = std::filesystem;

void Keep::addChunks(const Manifest& manifest) {
  for (const File& file : manifest.Files) {
    for (const Chunk& chunk : file.Chunks) digests.insert(chunk.SHA256);
  }
}

Keep keepInstalled(const Layout& layout, const std::vector<std::uint8_t>& publicKey,
                   const State& state) {
  Keep keep;
  for (const std::string& dir : {state.Directory, state.PreviousDirectory}) {
    if (dir.empty() || !namePattern.matches(dir)) continue;
    keep.directories.insert(dir);
    auto manifest = storedRelease(layout, publicKey, dir);
    if (!manifest) {
      keep.digestsKnown = false;
      continue;
    }
    keep.addChunks(*manifest);
  }
  return keep;
}

namespace {

// The entries of `dir` of the given kind whose names are of the kinds `ours` accepts and which
// no kept path reaches (`keptPath` of each kept directory name, looked up as the system looks
// it up). Empty when a kept path exists but matches no entry, or anything could not be looked
// at: what the state refers to is then unclear, and nothing goes.
template <class KeptPath, class Ours>
std::vector<DirEntry> unkept(const fs::path& dir, const Keep& keep, KeptPath keptPath,
                             DirEntry::Kind kind, Ours ours) {
  std::set<FileId> kept;
  for (const std::string& name : keep.directories) {
    auto id = fileId(keptPath(name), Follow::Links);
    if (!id) return {};
    if (*id) kept.insert(**id);
  }
  std::set<FileId> matched;
  std::vector<DirEntry> out;
  for (DirEntry& e : listDirectory(dir)) {
    if (e.kind != kind) continue;
    auto id = fileId(e.path, Follow::NoLinks);
    if (!id) return {};
    if (!*id) continue;  // gone since the listing
    if (kept.contains(**id)) {
      matched.insert(**id);
    } else if (ours(parseName(e.name))) {
      out.push_back(std::move(e));
    }
  }
  if (matched.size() != kept.size()) return {};
  return out;
}

}  // namespace

Removal removeVersionDirectory(const Layout& layout, const std::string& name) {
  auto held = HeldDirectory::hold(layout.version(name));
  if (!held) return held.error();
  return held->remove() ? Removal::Removed : Removal::Failed;
}

void reclaimVersions(const Layout& layout, const Keep& keep) {
  const auto ours = [](const ParsedName& n) {
    return n.kind == NameKind::Release || n.kind == NameKind::Removal;
  };
  const auto keptPath = [&](const std::string& name) { return layout.version(name); };
  for (const DirEntry& e :
       unkept(layout.versions(), keep, keptPath, DirEntry::Kind::Directory, ours)) {
    removeVersionDirectory(layout, e.name);
  }
}

void reclaimManifests(const Layout& layout, const Keep& keep) {
  const auto ours = [&](const ParsedName& n) {
    if (n.kind != NameKind::Envelope) return false;
    // An envelope stays while a directory of its name does (one in use goes later).
    auto there = fileId(layout.version(n.stem), Follow::NoLinks);
    return there.has_value() && !there->has_value();
  };
  const auto keptPath = [&](const std::string& name) { return layout.envelope(name); };
  for (const DirEntry& e :
       unkept(layout.manifests(), keep, keptPath, DirEntry::Kind::File, ours)) {
    removeFile(e.path);
  }
}

std::vector<DirEntry> reclaimCache(const Layout& layout, const Keep& keep) {
  std::vector<DirEntry> entries = listDirectory(layout.cache());
  if (!keep.digestsKnown) return entries;
  std::string digest;
  std::erase_if(entries, [&](const DirEntry& e) {
    if (e.kind != DirEntry::Kind::File) return false;
    const ParsedName n = parseName(e.name);
    if (n.kind != NameKind::Chunk && n.kind != NameKind::PartialChunk) return false;
    digest.assign(n.stem);
    if (keep.digests.contains(digest)) return false;
    return removeFile(e.path);
  });
  return entries;
}

void reclaim(const Layout& layout, const Keep& keep) {
  reclaimVersions(layout, keep);
  static_cast<void>(reclaimCache(layout, keep));
  reclaimManifests(layout, keep);
}

void removeLeftovers(const Layout& layout, const State& installed) {
  if (installed.Directory.empty()) return;
  Keep keep;
  keep.directories.insert(installed.Directory);
  if (!installed.PreviousDirectory.empty()) keep.directories.insert(installed.PreviousDirectory);
  reclaimVersions(layout, keep);
  reclaimManifests(layout, keep);
}

}  // namespace sk::updater::internal
