/*
 * Turns manifest paths into platform paths, one segment at a time, and sweeps pending writes out
 * of the root and manifests directories.
 */
#include "release/updater/transaction/install_paths.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "release/updater/platform/platform.h"
#include "release/updater/platform/tree.h"
#include "release/updater/state.h"

namespace sk::updater::internal {

std::filesystem::path joinManifestPath(const std::filesystem::path& base,
                                       std::string_view manifestPath) {
  std::filesystem::path out = base;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = manifestPath.find('/', start);
    // For "bin/app" the first pass appends "bin". The second finds no slash, so the count is npos
    // minus 4, which substr cuts to what remains, "app".
    out /= platform::toPath(manifestPath.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

void removeStaleWrites(const Layout& layout) {
  for (const auto& dir : {layout.root(), layout.manifests()}) {
    for (const DirEntry& e : listDirectory(dir)) {
      // The name alone does not decide: a directory that happens to be named like a pending write
      // stays.
      if (e.kind == DirEntry::Kind::File && parseName(e.name).kind == NameKind::PendingWrite) {
        removeFile(e.path);
      }
    }
  }
}

Result<std::string> absoluteExecutable(const std::filesystem::path& dir,
                                       std::string_view manifestPath) {
  return platform::absolutePath(joinManifestPath(dir, manifestPath));
}

}  // namespace sk::updater::internal
