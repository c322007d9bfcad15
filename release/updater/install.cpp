#include "release/updater/install.h"

#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "release/updater/discovery.h"
#include "release/updater/formats/json.h"
#include "release/updater/formats/manifest.h"
#include "release/updater/formats/sha256.h"
#include "release/updater/platform/file.h"
#include "release/updater/platform/platform.h"
#include "release/updater/rollback.h"
#include "release/updater/store/atomic.h"
#include "release/updater/store/chunks.h"
#include "release/updater/store/reclaim.h"
#include "release/updater/store/stored_release.h"
#include "release/updater/transaction/forecast.h"
#include "release/updater/transaction/install_paths.h"
#include "release/updater/transaction/next_state.h"
#include "release/updater/transaction/open.h"
#include "release/updater/transaction/pipeline.h"
#include "release/updater/transaction/player_files.h"

namespace sk::updater {

namespace {

namespace fs = std::filesystem;
using internal::Transaction;

// The version directory being built; removed with its content unless the install completed.
struct Staging {
  fs::path path;
  std::string name;
  bool complete = false;

  Staging() = default;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (complete || path.empty()) return;
    internal::removeTree(path);  // never through a link, whatever was put inside
  }
};

// Creates versions/release-<digits>, a name no directory has yet.
Result<void> createStaging(const Layout& layout, Staging& staging) {
  for (int attempt = 0;; ++attempt) {
    const std::string name = releaseName(randomDigits());
    const fs::path path = layout.version(name);
    auto made = platform::createDirectory(path);
    if (!made) return fail(made.error());
    if (*made) {
      staging.path = path;
      staging.name = name;
      return {};
    }
    if (attempt >= 1000) {
      return fail(Error::system(std::make_error_code(std::errc::file_exists),
                                "mkdir " + platform::fromPath(path) + ": name taken"));
    }
  }
}

// The sum of the compressed sizes of the manifest's distinct chunks.
std::int64_t distinctCompressedBytes(const Manifest& manifest) {
  std::unordered_set<std::string_view> seen;
  std::int64_t total = 0;
  for (const File& file : manifest.Files) {
    for (const Chunk& chunk : file.Chunks) {
      if (seen.insert(chunk.SHA256).second) total += chunk.CompressedSize;
    }
  }
  return total;
}

// Of those, the compressed bytes already on this PC: whole cache entries of the right length,
// and what partial downloads hold (they resume from there).
std::int64_t heldCompressedBytes(const Layout& layout, const Manifest& manifest) {
  std::unordered_set<std::string_view> seen;
  std::int64_t held = 0;
  for (const File& file : manifest.Files) {
    for (const Chunk& chunk : file.Chunks) {
      if (!seen.insert(chunk.SHA256).second) continue;
      const auto p = chunkstep::paths(layout, chunk.SHA256);
      if (chunkstep::cachedLooksValid(p, chunk.CompressedSize)) {
        held += chunk.CompressedSize;
        continue;
      }
      const auto part = internal::examine(p.part);
      if (part.type == internal::Entry::Regular &&
          part.size <= static_cast<std::uint64_t>(chunk.CompressedSize)) {
        held += static_cast<std::int64_t>(part.size);
      }
    }
  }
  return held;
}

// Makes the names created under the staging directory durable before the commit refers to
// them: a renamed current.json that survives a power cut must not point at lost entries.
Result<void> syncTree(const Layout& layout, const fs::path& staging,
                      const std::set<fs::path>& parents) {
  std::set<fs::path> dirs{layout.versions(), staging};
  for (fs::path dir : parents) {
    while (dirs.insert(dir).second && dir != staging && dir.has_parent_path()) {
      dir = dir.parent_path();
    }
  }
  for (const auto& dir : dirs) {
    if (auto synced = internal::syncDirectory(dir); !synced) return fail(synced.error());
  }
  return {};
}

}  // namespace

namespace {

// True when `installed` is the release and its files still match it. Damage found here is not
// reported: the release is simply built again.
bool alreadyInstalled(const Transaction& t, const Manifest& manifest) {
  const State& installed = t.installed;
  return installed.Version == manifest.Version && installed.Channel == manifest.Channel &&
         installed.Sequence == manifest.Sequence && verifyInstalled(t.config, installed, manifest);
}

// Chunks that neither the installed versions nor this release name make room first; then
// an install that cannot fit is refused before anything is written or downloaded.
Result<void> makeRoom(const Transaction& t, const LatestRelease& found) {
  internal::Keep keep = internal::keepInstalled(t.layout, t.config.PublicKey, t.installed);
  keep.addChunks(found.Release);
  const auto cached = internal::reclaimCache(t.layout, keep);
  return internal::checkSpace(t.layout, found.Release, found.Envelope.size(), cached);
}

// The player's files of the installed version carried into the staging directory. When the
// installed version's envelope cannot be read, which of its files are the player's is unknown,
// and nothing is carried: its directory stays as the previous version.
Result<void> carryPlayerFiles(const Transaction& t, const Manifest& manifest,
                              const Staging& staging, std::set<fs::path>& parents) {
  if (t.installed.Directory.empty()) return {};
  auto installed = internal::storedRelease(t.layout, t.config.PublicKey, t.installed.Directory);
  if (!installed) return {};
  auto carried = internal::carryPlayerFiles(t.layout.version(t.installed.Directory), *installed,
                                            staging.path, manifest);
  if (!carried) return fail(carried.error());
  parents.insert(carried->parents.begin(), carried->parents.end());
  return {};
}

// Builds every file of the release in the staging directory, carries the player's files into
// it, and flushes the tree.
Result<void> build(const Context& context, const Transaction& t, const Manifest& manifest,
                   const Staging& staging, Progress& report, const ProgressFn& progress) {
  report.Phase = "download";
  report.TotalBytes = distinctCompressedBytes(manifest);
  report.HeldBytes = heldCompressedBytes(t.layout, manifest);
  std::set<fs::path> parents;
  if (auto built = internal::buildFiles(context, manifest, staging.path, report, progress,
                                        t.config, t.layout, parents);
      !built) {
    return fail(built.error());
  }
  if (auto e = context.err()) return fail(*e);
  if (auto carried = carryPlayerFiles(t, manifest, staging, parents); !carried) {
    return fail(carried.error());
  }
  return syncTree(t.layout, staging.path, parents);
}

// Stores the release's manifest beside it, then replaces current.json: the commit point, before
// which the old version is current and after which the new one is. From the rename on, the
// staging directory is what current.json names and is kept, even when the flush after the
// rename fails.
Result<void> commit(const Context& context, const Layout& layout, Staging& staging,
                    const LatestRelease& found, State& next) {
  if (auto written = atomicWrite(layout.envelope(staging.name), found.Envelope); !written) {
    return fail(written.error());
  }
  auto executable = internal::absoluteExecutable(staging.path, found.Release.Executable);
  if (!executable) return fail(executable.error());
  next.Executable = std::move(*executable);
  const std::string encoded = json::encode(next);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size());
  Replaced replaced = Replaced::No;
  auto written = atomicWriteContext(context, layout.current(), bytes, 0644, &replaced);
  if (replaced == Replaced::Renamed) staging.complete = true;
  return written;
}

}  // namespace

Result<State> install(const Context& context, const ProgressFn& progress, bool repair,
                      const Config& given) {
  auto opened = internal::openTransaction(given, internal::Network::Used);
  if (!opened) return fail(opened.error());
  const Transaction& t = *opened;  // the lock is given up last, as `t` goes

  auto found = latest(context, t.config, t.installed);
  if (!found) return fail(found.error());
  const Manifest& manifest = found->Release;

  if (!repair && alreadyInstalled(t, manifest)) {
    if (auto e = context.err()) return fail(*e);
    // Finishes what a reclaim interrupted by a killed process left.
    internal::reclaim(t.layout, internal::keepInstalled(t.layout, t.config.PublicKey, t.installed));
    return t.installed;
  }
  if (auto room = makeRoom(t, *found); !room) return fail(room.error());

  if (auto made = platform::createDirectories(t.layout.versions()); !made) {
    return fail(made.error());
  }
  Staging staging;  // destroyed before the transaction: the directory goes under the lock
  if (auto created = createStaging(t.layout, staging); !created) return fail(created.error());
  Progress report;
  if (auto built = build(context, t, manifest, staging, report, progress); !built) {
    return fail(built.error());
  }

  State next = internal::nextState(t.installed, manifest, hash(found->Envelope), staging.name);
  // A commit whose rename happened but whose flush failed keeps the new version (current.json
  // may name it) and reclaims nothing: the older version stays until an action succeeds.
  if (auto committed = commit(context, t.layout, staging, *found, next); !committed) {
    return fail(committed.error());
  }

  report.Phase = "complete";
  if (progress) progress(report);
  // Best effort: what no kept version uses goes; a failure leaves it for the next action.
  internal::reclaim(t.layout, internal::keepInstalled(t.layout, t.config.PublicKey, next));
  return next;
}

Result<State> Update(const Context& context, const Config& config, const ProgressFn& progress) {
  return install(context, progress, false, config);
}

Result<State> Repair(const Context& context, const Config& config, const ProgressFn& progress) {
  return install(context, progress, true, config);
}

}  // namespace sk::updater
