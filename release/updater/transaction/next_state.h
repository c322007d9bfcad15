#pragma once
// The installed state an install commits, decided from what is installed and what is being
// installed alone: pure, no file is touched.
#include <string>

#include "release/updater/formats/manifest.h"
#include "release/updater/state.h"

namespace sk::updater::internal {

// The state that names `manifest`, built in the version directory `directory`, as current:
// the installed version becomes the previous one, except when the installed version itself is
// built again (a repair, or an update that found it damaged): the previous one then stays, so
// a damaged copy never takes the place of an intact older version as the rollback target. The
// channel's high-water mark moves to the manifest's sequence and `envelopeHash` (the SHA-256 of
// latest.json); the marks of other channels stay. Executable is left for the caller to fill.
State nextState(const State& installed, const Manifest& manifest, const std::string& envelopeHash,
                const std::string& directory);

}  // namespace sk::updater::internal
