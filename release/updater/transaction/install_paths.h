#pragma once
// Where the install transaction puts things: manifest paths under a directory, and the stale
// temporary files it sweeps.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"
#include "release/updater/root/layout.h"

namespace sk::updater::internal {

// `base` joined with a manifest path: each '/'-separated segment becomes one path element, so
// the result uses the platform's separator.
std::filesystem::path joinManifestPath(const std::filesystem::path& base,
                                       std::string_view manifestPath);

// Removes the pending writes that a killed atomic write left in the root and in manifests/.
// Only lock holders write there, so the caller must hold the update lock. Failures are
// ignored: a leftover file harms nothing.
void removeStaleWrites(const Layout& layout);

// The absolute form of <dir> joined with a manifest path, as the installed state records it.
Result<std::string> absoluteExecutable(const std::filesystem::path& dir,
                                       std::string_view manifestPath);

}  // namespace sk::updater::internal
