#pragma once
// The player's files: what lies under a version directory that its release does not list
// (settings, mods, saves, logs) belongs to the player and moves with the game. An update, a
// repair and a rollback carry those files into the directory that becomes current, at the same
// paths, before the switch: the directory they came from then stays until it is reclaimed.
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "release/updater/formats/manifest.h"

namespace sk::updater::internal {

// What carrying did beyond putting each file at its own path.
struct Carried {
  // Player files whose path the new release takes: the release's file stays, the player's is
  // kept beside it as "<path>.player" (".player-2", ... when the release lists that too; where
  // the release has a file in place of one of its folders, that folder gets the mark), an
  // earlier such copy replaced. Manifest-style paths of the player's files, as they were.
  std::vector<std::string> keptAside;
  // The directories in `to` that received a file, for the flush before the switch.
  std::vector<std::filesystem::path> parents;
};

// The files under `dir` (links, devices and the like are no one's files and are skipped, never
// followed) that `release` does not list, as sorted manifest-style paths ('/'-separated, UTF-8). Names
// are compared as the platform's file system compares them (without regard to case on
// Windows).
std::vector<std::string> playerFiles(const std::filesystem::path& dir, const Manifest& release);

// Carries the player files of `from` (by `fromRelease`) into `to` (holding `toRelease`): each
// is hard-linked at its path, or copied where the volume has no links, replacing an earlier
// player file there but never a file of `toRelease`. Fails with the first file that could not
// be carried: the switch must then not happen.
Result<Carried> carryPlayerFiles(const std::filesystem::path& from, const Manifest& fromRelease,
                                 const std::filesystem::path& to, const Manifest& toRelease);

}  // namespace sk::updater::internal
