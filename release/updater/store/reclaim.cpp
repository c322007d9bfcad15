#include "release/updater/store/reclaim.h"

#include "release/updater/platform/platform.h"
#include "release/updater/store/atomic.h"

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

namespace {

bool isPrefixAndDigits(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The entries of `dir` of the given kind whose names `ours` accepts and which no kept name
// reaches: each kept directory name with `suffix` appended, looked up as the system looks it
// up. Empty when a kept name exists but matches no entry, or anything could not be looked at:
// what the state refers to is then unclear, and nothing goes.
template <class Ours>
std::vector<DirEntry> unkept(const fs::path& dir, const Keep& keep, std::string_view suffix,
                             DirEntry::Kind kind, Ours ours) {
  std::set<FileId> kept;
  for (const std::string& name : keep.directories) {
    auto id = fileId(dir / platform::toPath(name + std::string(suffix)), Follow::Links);
    if (!id) return {};
    if (*id) kept.insert(**id);
  }
  std::set<FileId> matched;
  std::vector<DirEntry> out;
  for (DirEntry& e : listDirectory(dir)) {
    if (e.kind != kind) continue;
    auto id = fileId(dir / platform::toPath(e.name), Follow::NoLinks);
    if (!id) return {};
    if (!*id) continue;  // gone since the listing
    if (kept.contains(**id)) {
      matched.insert(**id);
    } else if (ours(e.name)) {
      out.push_back(std::move(e));
    }
  }
  if (matched.size() != kept.size()) return {};
  return out;
}

}  // namespace

bool isReleaseName(std::string_view name) {
  return namePattern.matches(name) && isPrefixAndDigits(name, layout::kReleasePrefix);
}

bool isRemovalName(std::string_view name) {
  return isPrefixAndDigits(name, layout::kRemovalPrefix);
}

Removal removeVersionDirectory(const fs::path& versions, const std::string& name) {
  auto held = HeldDirectory::hold(versions / platform::toPath(name));
  if (!held) return held.error();
  return held->remove() ? Removal::Removed : Removal::Failed;
}

void reclaimVersions(const fs::path& root, const Keep& keep) {
  const fs::path versions = root / layout::kVersions;
  const auto ours = [](std::string_view name) {
    return isReleaseName(name) || isRemovalName(name);
  };
  for (const DirEntry& e : unkept(versions, keep, "", DirEntry::Kind::Directory, ours)) {
    removeVersionDirectory(versions, e.name);
  }
}

void reclaimManifests(const fs::path& root, const Keep& keep) {
  constexpr std::string_view kSuffix = ".json";
  const fs::path manifests = root / layout::kManifests;
  const fs::path versions = root / layout::kVersions;
  const auto ours = [&](std::string_view name) {
    if (!name.ends_with(kSuffix)) return false;
    const std::string_view dir = name.substr(0, name.size() - kSuffix.size());
    if (!isReleaseName(dir)) return false;
    // An envelope stays while a directory of its name does (one in use goes later).
    auto there = fileId(versions / platform::toPath(dir), Follow::NoLinks);
    return there.has_value() && !there->has_value();
  };
  for (const DirEntry& e : unkept(manifests, keep, kSuffix, DirEntry::Kind::File, ours)) {
    removeFile(manifests / platform::toPath(e.name));
  }
}

std::vector<DirEntry> reclaimCache(const fs::path& root, const Keep& keep) {
  const fs::path cache = root / layout::kCache;
  std::vector<DirEntry> entries = listDirectory(cache);
  if (!keep.digestsKnown) return entries;
  std::string digest;
  std::erase_if(entries, [&](const DirEntry& e) {
    if (e.kind != DirEntry::Kind::File) return false;
    std::string_view name = e.name;
    if (name.ends_with(layout::kPartSuffix)) name.remove_suffix(layout::kPartSuffix.size());
    if (!hashPattern.matches(name)) return false;
    digest.assign(name);
    if (keep.digests.contains(digest)) return false;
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
  auto state = Status(config);
  if (!state) return;
  Keep keep;
  keep.directories.insert(state->Directory);
  if (!state->PreviousDirectory.empty()) keep.directories.insert(state->PreviousDirectory);
  const fs::path root = platform::toPath(config.Root);
  reclaimVersions(root, keep);
  reclaimManifests(root, keep);
}

}  // namespace sk::updater::internal
