#include "release/updater/transaction/install_paths.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "release/updater/platform/platform.h"
#include "release/updater/state.h"

namespace sk::updater::internal {

std::filesystem::path joinManifestPath(const std::filesystem::path& base,
                                       std::string_view manifestPath) {
  std::filesystem::path out = base;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = manifestPath.find('/', start);
    out /= platform::toPath(manifestPath.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

void removeStaleWrites(const std::filesystem::path& root) {
  auto isStale = [](const std::string& name) {
    if (!name.starts_with(layout::kWritePrefix) || name.size() == layout::kWritePrefix.size()) {
      return false;
    }
    for (char c : std::string_view(name).substr(layout::kWritePrefix.size())) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  for (const auto& dir : {root, root / layout::kManifests}) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (!isStale(platform::fromPath(it->path().filename()))) continue;
      std::error_code ignored;
      if (it->symlink_status(ignored).type() == std::filesystem::file_type::regular) {
        std::filesystem::remove(it->path(), ignored);
      }
    }
  }
}

Result<std::string> absoluteExecutable(const std::filesystem::path& dir,
                                       std::string_view manifestPath) {
  return platform::absolutePath(platform::fromPath(joinManifestPath(dir, manifestPath)));
}

}  // namespace sk::updater::internal
