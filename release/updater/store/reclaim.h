#pragma once
// Reclaiming disk space: an installation keeps the current and the previous version, their
// stored envelopes and the chunks their releases name; everything else that the updater made
// under the root (older version directories, directories of killed installs, envelopes of
// versions no longer kept, chunks and partial downloads no kept release names) is removed.
// Only names of the updater's own patterns are touched, links are never followed, and a
// failure to remove something only leaves it for the next time. Callers hold the update lock.
//
// Names are recognised by the root's one parser (parseName); kept names are matched by what the
// system opens for them (fileId), not by their spelling:
// on Windows "Release-1" and "release-1." name the directory "release-1". When a kept name
// that exists matches no entry of its folder, nothing in that folder is removed. A version
// directory that a program runs from or holds open is left for a later action.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "release/updater/formats/manifest.h"
#include "release/updater/platform/tree.h"
#include "release/updater/root/layout.h"
#include "release/updater/state.h"

namespace sk::updater::internal {

// What stays: version directory names (their envelopes stay with them) and chunk digests.
struct Keep {
  std::set<std::string, std::less<>> directories;
  std::unordered_set<std::string> digests;
  // False when a kept version's stored envelope could not be read or verified: which chunks
  // it needs is then unknown, and the cache is left alone.
  bool digestsKnown = true;

  void addChunks(const Manifest& manifest);
};

// The version directories `state` names (none for an empty state), with the chunks of their
// stored envelopes, verified with `publicKey`.
Keep keepInstalled(const Layout& layout, const std::vector<std::uint8_t>& publicKey,
                   const State& state);

// Removes the version directory `name` under versions/ as removeTree does, unless a program may
// be using anything in it (HeldDirectory): a directory in use is left whole for a later action.
Removal removeVersionDirectory(const Layout& layout, const std::string& name);

// Removes release and removal directories under versions/ that are not kept, unless in use.
void reclaimVersions(const Layout& layout, const Keep& keep);
// Removes envelopes under manifests/ that are not kept and whose directory is gone.
void reclaimManifests(const Layout& layout, const Keep& keep);
// Removes chunks and partial chunks under cache/ whose digest is not kept; nothing when the
// kept digests are unknown. Returns the cache's entries that remain (what could not be
// removed included), so that the forecast need not list the cache again.
std::vector<DirEntry> reclaimCache(const Layout& layout, const Keep& keep);
// All three.
void reclaim(const Layout& layout, const Keep& keep);

// At the start of an action: removes the version directories and envelopes that the installed
// state does not name (left by a process killed before it could clean up). Nothing is removed
// when nothing is installed: without a state nothing is known to be a leftover, and the next
// committed install reclaims what its state does not name.
void removeLeftovers(const Layout& layout, const State& installed);

}  // namespace sk::updater::internal
