#pragma once
// Rollback to the previous version, and the check of an installed version's files.
#include <filesystem>

#include "common/error.h"
#include "release/updater/config.h"
#include "release/updater/formats/manifest.h"
#include "release/updater/state.h"

namespace sk::updater {

// Makes the previous version current again without the network: under the update lock, the
// stored envelope manifests/<PreviousDirectory>.json is verified with config.PublicKey (no
// freshness or channel rule: going back is the point), every file of the previous version is
// checked, and current.json is replaced with the two versions swapped. The high-water marks
// stay as they were. Uses config.Root and config.PublicKey only. Version directories the
// state does not name (left by a killed process) are removed first; after the swap, chunks and
// partial downloads that neither version uses go too (best effort, never a failure).
//
// Errors: lock's, Status's (the not-found error when nothing is installed), "no previous
// release", the read error of the stored envelope, Verify's, verifyInstalled's, atomicWrite's.
// On every failure current.json stays as it was.
Result<State> Rollback(const Config& config);

// Checks every file of `manifest`, in manifest order, under <Root>/versions/<state.Directory>:
// the first one that cannot be opened or read gives the platform's error; the first whose
// length or SHA-256 differs gives "damaged file: %s" with its manifest path. Files the manifest
// does not list are not looked at. Takes no lock; reads each file in pieces, two files at once
// on two threads (the failure reported is still the first in manifest order).
Result<void> verifyInstalled(const Config& config, const State& state, const Manifest& manifest);
// The same check of the version directory `dir`.
Result<void> verifyFiles(const std::filesystem::path& dir, const Manifest& manifest);

}  // namespace sk::updater
