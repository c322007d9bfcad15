#pragma once
// The install transaction behind the install, update and repair actions: the newest release
// of the configured channel is built in a fresh versions/release-<digits> directory from
// verified chunks, every file is checked against the manifest, and only then does the
// installation switch over, by replacing current.json atomically. Until that moment the
// installed version stays as it was; any failure or cancellation removes the new directory.
#include "common/context.h"
#include "common/error.h"
#include "release/updater/config.h"
#include "release/updater/state.h"

namespace sk::updater {

// The transaction. Holds the update lock of config.Root throughout (fails at once with
// "another update is active: ..." when another holds it). Without `repair`, a release that is
// already installed and intact is left alone and the installed state returned. With `repair`,
// the release is rebuilt even then; when the same version and channel were installed, the
// rollback target (Previous, PreviousDirectory) stays what it was. Reports progress through
// `progress` (may be empty) on the calling thread: once per chunk download and once with
// Phase "complete" after the commit. Returns the state installed afterwards.
//
// Disk space: version directories the state does not name (left by a killed process) are
// removed at the start; before the first chunk request, chunks that neither the installed
// versions nor the release name are removed and the space the install needs is compared with
// the free space (see forecast.h); after the commit, everything that neither the new current
// nor the previous version uses goes (reclaim.h; best effort, never a failure).
//
// Errors: validate's, lock's, latest's (discovery, signature, freshness), Status's (other than
// a missing current.json), "not enough space: %d MB needed, %d MB free" (a disk-full error,
// before anything is written), fetchChunk's, "file hash mismatch: %s" (the manifest path), the
// context's, and file system errors, unchanged. On every failure current.json and the
// installed version are untouched; verified chunks and partial downloads stay in the cache.
Result<State> install(const Context& context, const ProgressFn& progress, bool repair,
                      const Config& config);

// install without repair: installs the newest release unless it is installed and intact.
Result<State> Update(const Context& context, const Config& config, const ProgressFn& progress);
// install with repair: rebuilds the newest release, reusing valid cached chunks.
Result<State> Repair(const Context& context, const Config& config, const ProgressFn& progress);

}  // namespace sk::updater
