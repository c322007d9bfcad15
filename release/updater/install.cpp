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
#include "release/updater/transaction/forecast.h"
#include "release/updater/transaction/install_paths.h"
#include "release/updater/transaction/next_state.h"
#include "release/updater/transaction/pipeline.h"

namespace sk::updater {

namespace {

namespace fs = std::filesystem;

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
Result<void> createStaging(const fs::path& versions, Staging& staging) {
  for (int attempt = 0;; ++attempt) {
    const std::string name = std::string(layout::kReleasePrefix) + randomDigits();
    const fs::path path = versions / name;
    auto made = platform::createDirectory(platform::fromPath(path));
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
std::int64_t heldCompressedBytes(const Config& config, const Manifest& manifest) {
  std::unordered_set<std::string_view> seen;
  std::int64_t held = 0;
  for (const File& file : manifest.Files) {
    for (const Chunk& chunk : file.Chunks) {
      if (!seen.insert(chunk.SHA256).second) continue;
      const auto p = chunkstep::paths(config, chunk.SHA256);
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
Result<void> syncTree(const fs::path& versions, const fs::path& staging,
                      const std::set<fs::path>& parents) {
  std::set<fs::path> dirs{versions, staging};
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
bool alreadyInstalled(const Config& config, const State& installed, const Manifest& manifest) {
  return installed.Version == manifest.Version && installed.Channel == manifest.Channel &&
         installed.Sequence == manifest.Sequence && verifyInstalled(config, installed, manifest);
}

// Chunks that neither the installed versions nor this release name make room first; then
// an install that cannot fit is refused before anything is written or downloaded.
Result<void> makeRoom(const Config& config, const State& installed, const LatestRelease& found) {
  const fs::path root = platform::toPath(config.Root);
  internal::Keep keep = internal::keepInstalled(config, installed);
  keep.addChunks(found.Release);
  const auto cached = internal::reclaimCache(root, keep);
  return internal::checkSpace(root, found.Release, found.Envelope.size(), cached);
}

// Builds every file of the release in the staging directory and flushes the tree.
Result<void> build(const Context& context, const Config& config, const Manifest& manifest,
                   const fs::path& versions, const Staging& staging, Progress& report,
                   const ProgressFn& progress) {
  report.Phase = "download";
  report.TotalBytes = distinctCompressedBytes(manifest);
  report.HeldBytes = heldCompressedBytes(config, manifest);
  std::set<fs::path> parents;
  if (auto built =
          internal::buildFiles(context, manifest, staging.path, report, progress, config, parents);
      !built) {
    return fail(built.error());
  }
  if (auto e = context.err()) return fail(*e);
  return syncTree(versions, staging.path, parents);
}

// Stores the release's manifest beside it, then replaces current.json: the commit point, before
// which the old version is current and after which the new one is. From the rename on, the
// staging directory is what current.json names and is kept, even when the flush after the
// rename fails.
Result<void> commit(const Context& context, const fs::path& root, Staging& staging,
                    const LatestRelease& found, State& next) {
  const fs::path stored = root / layout::kManifests / (staging.name + ".json");
  if (auto written = atomicWrite(platform::fromPath(stored), found.Envelope); !written) {
    return fail(written.error());
  }
  auto executable = internal::absoluteExecutable(staging.path, found.Release.Executable);
  if (!executable) return fail(executable.error());
  next.Executable = std::move(*executable);
  const std::string encoded = json::encode(next);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size());
  Replaced replaced = Replaced::No;
  auto written =
      atomicWriteContext(context, platform::fromPath(root / layout::kCurrent), bytes, 0644, &replaced);
  if (replaced == Replaced::Renamed) staging.complete = true;
  return written;
}

}  // namespace

Result<State> install(const Context& context, const ProgressFn& progress, bool repair,
                      const Config& given) {
  if (auto valid = validate(given); !valid) return fail(valid.error());
  // One client, and so one connection cache, for every request of the transaction.
  Config config = given;
  config.Client = client(given);
  auto held = lock(config.Root);
  if (!held) return fail(held.error());
  const fs::path root = platform::toPath(config.Root);
  internal::removeStaleWrites(root);
  internal::removeLeftovers(config);

  auto found = latest(context, config);
  if (!found) return fail(found.error());
  const Manifest& manifest = found->Release;
  auto read = installedOrEmpty(config);
  if (!read) return fail(read.error());
  const State installed = std::move(*read);

  if (!repair && alreadyInstalled(config, installed, manifest)) {
    if (auto e = context.err()) return fail(*e);
    // Finishes what a reclaim interrupted by a killed process left.
    internal::reclaim(root, internal::keepInstalled(config, installed));
    return installed;
  }
  if (auto room = makeRoom(config, installed, *found); !room) return fail(room.error());

  const fs::path versions = root / layout::kVersions;
  if (auto made = platform::createDirectories(platform::fromPath(versions)); !made) {
    return fail(made.error());
  }
  Staging staging;  // destroyed before `held`: the directory goes while the lock is still held
  if (auto created = createStaging(versions, staging); !created) return fail(created.error());
  Progress report;
  if (auto built = build(context, config, manifest, versions, staging, report, progress); !built) {
    return fail(built.error());
  }

  State next = internal::nextState(installed, manifest, hash(found->Envelope), staging.name);
  // A commit whose rename happened but whose flush failed keeps the new version (current.json
  // may name it) and reclaims nothing: the older version stays until an action succeeds.
  if (auto committed = commit(context, root, staging, *found, next); !committed) {
    return fail(committed.error());
  }

  report.Phase = "complete";
  if (progress) progress(report);
  // Best effort: what no kept version uses goes; a failure leaves it for the next action.
  internal::reclaim(root, internal::keepInstalled(config, next));
  return next;
}

Result<State> Update(const Context& context, const Config& config, const ProgressFn& progress) {
  return install(context, progress, false, config);
}

Result<State> Repair(const Context& context, const Config& config, const ProgressFn& progress) {
  return install(context, progress, true, config);
}

}  // namespace sk::updater
