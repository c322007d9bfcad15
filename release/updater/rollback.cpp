#include "release/updater/rollback.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "release/updater/formats/json.h"
#include "release/updater/formats/sha256.h"
#include "release/updater/platform/file.h"
#include "release/updater/platform/platform.h"
#include "release/updater/store/atomic.h"
#include "release/updater/store/reclaim.h"
#include "release/updater/store/stored_release.h"
#include "release/updater/transaction/install_paths.h"
#include "release/updater/transaction/open.h"
#include "release/updater/transaction/player_files.h"
#include "release/updater/failures.h"

namespace sk::updater {

namespace fs = std::filesystem;

namespace {

// The player's files of the current version carried into the previous one, flushed, before
// the switch. When the current version's envelope cannot be read, which of its files are the
// player's is unknown, and nothing is carried: the current directory stays as the previous
// version after the switch.
Result<void> carryPlayerFiles(const internal::Transaction& t, const Manifest& previous) {
  auto current = internal::storedRelease(t.layout, t.config.PublicKey, t.installed.Directory);
  if (!current) return {};
  auto carried = internal::carryPlayerFiles(t.layout.version(t.installed.Directory), *current,
                                            t.layout.version(t.installed.PreviousDirectory),
                                            previous);
  if (!carried) return fail(carried.error());
  for (const auto& dir : carried->parents) {
    if (auto synced = internal::syncDirectory(dir); !synced) return fail(synced.error());
  }
  return {};
}

}  // namespace

Result<State> Rollback(const Config& config) {
  auto opened = internal::openTransaction(config, internal::Network::Unused);
  if (!opened) return fail(opened.error());
  const internal::Transaction& t = *opened;
  if (t.notFound) return fail(*t.notFound);
  const State& installed = t.installed;
  if (installed.PreviousDirectory.empty()) return fail(std::string(failures::kNoPreviousRelease));

  auto manifest = internal::storedRelease(t.layout, config.PublicKey, installed.PreviousDirectory);
  if (!manifest) return fail(manifest.error());

  State next = installed;  // the high-water marks stay exactly as they were
  next.Directory = installed.PreviousDirectory;
  next.PreviousDirectory = installed.Directory;
  next.Version = manifest->Version;
  next.Previous = installed.Version;
  next.Channel = manifest->Channel;
  next.Sequence = manifest->Sequence;
  auto executable =
      internal::absoluteExecutable(t.layout.version(next.Directory), manifest->Executable);
  if (!executable) return fail(executable.error());
  next.Executable = std::move(*executable);

  if (auto intact = verifyFiles(t.layout.version(next.Directory), *manifest); !intact) {
    return fail(intact.error());
  }
  if (auto carried = carryPlayerFiles(t, *manifest); !carried) return fail(carried.error());
  // The marks are written back exactly as they were read: a map left out or null stays so.
  if (auto written = atomicWrite(t.layout.current(), encodeState(next, t.forms)); !written) {
    return fail(written.error());
  }
  // Best effort: chunks and partial downloads no kept version uses go.
  internal::reclaim(t.layout, internal::keepInstalled(t.layout, config.PublicKey, next));
  return next;
}

namespace {

// Reads one installed file through SHA-256: the platform's error when it cannot be opened or
// read, "damaged file: %s" when its length or digest differs.
Result<void> checkFile(const fs::path& dir, const File& file, std::vector<std::uint8_t>& buffer) {
  auto in = internal::InputFile::open(internal::joinManifestPath(dir, file.Path));
  if (!in) return fail(in.error());
  // A link, a directory, a pipe or a device in a file's place is a changed file.
  if (!*in) return fail(std::string(failures::kDamagedFile) + ": " + file.Path);
  Sha256 sha;
  // One byte past the size shows a longer file: nothing more is read of it.
  std::int64_t count = 0;
  while (count <= file.Size) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), file.Size + 1 - count));
    auto n = (*in)->read(std::span(buffer.data(), want));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    sha.update(std::span<const std::uint8_t>(buffer.data(), *n));
    count += static_cast<std::int64_t>(*n);
  }
  if (sha.hexDigest() != file.SHA256 || count != file.Size) {
    return fail(std::string(failures::kDamagedFile) + ": " + file.Path);
  }
  return {};
}

}  // namespace

Result<void> verifyInstalled(const Config& config, const State& state, const Manifest& manifest) {
  // The directory name becomes a path: never trust that the caller checked it.
  if (!namePattern.matches(state.Directory)) return fail("invalid installed state");
  return verifyFiles(Layout::of(config).version(state.Directory), manifest);
}

Result<void> verifyFiles(const fs::path& dir, const Manifest& manifest) {
  // Files are checked on two threads, each taking the next unchecked file; the failure
  // reported is the first in manifest order, and no file after a known failure is begun.
  const std::size_t count = manifest.Files.size();
  std::vector<std::optional<Error>> failures(count);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> firstFailure{count};
  auto work = [&] {
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count || i > firstFailure.load()) return;
      if (auto checked = checkFile(dir, manifest.Files[i], buffer); !checked) {
        failures[i] = checked.error();
        std::size_t seen = firstFailure.load();
        while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
        }
      }
    }
  };
  {
    std::jthread helper(work);
    work();
  }
  for (auto& failure : failures) {
    if (failure) return fail(std::move(*failure));
  }
  return {};
}

}  // namespace sk::updater
