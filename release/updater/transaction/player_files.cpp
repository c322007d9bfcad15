#include "release/updater/transaction/player_files.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "common/text.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/tree.h"
#include "release/updater/transaction/install_paths.h"

namespace sk::updater::internal {
namespace {

namespace fs = std::filesystem;

// A manifest-style path as the file system tells names apart.
std::string folded(std::string_view path) {
#ifdef _WIN32
  return asciiLower(path);
#else
  return std::string(path);
#endif
}

// The release's files and the directories on their way, as the file system tells them apart.
struct Listed {
  std::set<std::string> files;
  std::set<std::string> directories;

  explicit Listed(const Manifest& release) {
    for (const File& file : release.Files) {
      const std::string path = folded(file.Path);
      files.insert(path);
      for (std::size_t slash = path.find('/'); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        directories.insert(path.substr(0, slash));
      }
    }
  }
  // True when the release puts a file at `path`, or a directory where `path` or one of its
  // parents would be a file.
  bool takes(const std::string& path) const {
    const std::string p = folded(path);
    if (files.contains(p) || directories.contains(p)) return true;
    for (std::size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
      if (files.contains(p.substr(0, slash))) return true;
    }
    return false;
  }
};

// Where a player's file goes when the release takes its path: the release's file stays, and
// the player's goes beside it under a name that says whose. Where the release has a file in
// place of one of the path's folders, that folder is the one renamed.
std::string aside(const Listed& target, const std::string& path) {
  std::size_t cut = path.size();
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (target.files.contains(folded(path.substr(0, slash)))) {
      cut = slash;
      break;
    }
  }
  for (int n = 1;; ++n) {
    const std::string mark = n == 1 ? ".player" : ".player-" + std::to_string(n);
    std::string landing = path.substr(0, cut) + mark + path.substr(cut);
    if (!target.takes(landing)) return landing;
  }
}

void collect(const fs::path& dir, const std::string& prefix, const Listed& listed,
             std::vector<std::string>& out) {
  for (const DirEntry& e : listDirectory(dir)) {
    const std::string path = prefix.empty() ? e.name : prefix + "/" + e.name;
    if (e.kind == DirEntry::Kind::Directory) {
      collect(e.path, path, listed, out);
    } else if (e.kind == DirEntry::Kind::File && !listed.files.contains(folded(path))) {
      out.push_back(path);
    }
  }
}

// `existing` at `target`: a hard link, or a copy where the volume has none. What was at
// `target` (an earlier copy of the player's file) is removed first and never written through:
// it may be a link shared with another version folder.
Result<void> linkOrCopy(const fs::path& existing, const fs::path& target) {
  std::error_code ec;
  fs::remove(target, ec);
  fs::create_hard_link(existing, target, ec);
  if (!ec) return {};
  fs::copy_file(existing, target, fs::copy_options::none, ec);
  if (!ec) return {};
  return fail(Error::system(ec, "carry " + platform::fromPath(existing) + " to " +
                                    platform::fromPath(target) + ": " + ec.message()));
}

}  // namespace

std::vector<std::string> playerFiles(const fs::path& dir, const Manifest& release) {
  std::vector<std::string> out;
  collect(dir, "", Listed(release), out);
  std::sort(out.begin(), out.end());
  return out;
}

Result<Carried> carryPlayerFiles(const fs::path& from, const Manifest& fromRelease,
                                 const fs::path& to, const Manifest& toRelease) {
  const Listed target(toRelease);
  Carried carried;
  for (const std::string& path : playerFiles(from, fromRelease)) {
    std::string landing = path;
    if (target.takes(path)) {
      landing = aside(target, path);
      carried.keptAside.push_back(path);
    }
    const fs::path destination = joinManifestPath(to, landing);
    if (auto made = platform::createDirectories(destination.parent_path()); !made) {
      return fail(made.error());
    }
    if (auto done = linkOrCopy(joinManifestPath(from, path), destination); !done) {
      return fail(done.error());
    }
    carried.parents.push_back(destination.parent_path());
  }
  return carried;
}

}  // namespace sk::updater::internal
