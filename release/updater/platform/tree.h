#pragma once
// Directory listing, identity and removal for reclaiming space (tree_posix.cpp,
// tree_windows.cpp). Nothing here follows a link: a symbolic link, junction or other reparse
// point is listed as such, and removing a tree removes a link inside it as a link, never what
// it points to.
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "release/updater/platform/file.h"

namespace sk::updater::internal {

struct DirEntry {
  enum class Kind { File, Directory, Other };  // Other: a link, a device, a socket, ...
  std::string name;                            // UTF-8
  Kind kind = Kind::Other;
};

// The entries of `dir` (without "." and ".."); empty when it cannot be read.
std::vector<DirEntry> listDirectory(const std::filesystem::path& dir);

// What the system opens for a name, whatever spelling reached it: device and inode natively,
// volume serial number and file index on Windows (where "Release-1" and "release-1." open
// "release-1").
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  auto operator<=>(const FileId&) const = default;
};
enum class Follow { Links, NoLinks };
// The identity of what `path` names; nullopt when nothing has that name, an error when it
// could not be looked at. With NoLinks a link gives its own identity.
Result<std::optional<FileId>> fileId(const std::filesystem::path& path, Follow follow);

// Removes one directory entry that is not a directory. False when it could not be removed.
bool removeFile(const std::filesystem::path& path);

// Removes the directory `path` with everything in it. A link in place of `path` is left alone;
// links inside are removed themselves. False when anything could not be removed (what could
// be removed is gone).
bool removeTree(const std::filesystem::path& path);

// A version directory held for its removal: natively after a check that no process has its
// working directory, its executable, a mapped file or an open file inside it; on Windows
// opened for deletion (a program's working directory is held open without delete sharing).
enum class Removal { Removed, InUse, Failed };
class HeldDirectory {
 public:
  // Removal::InUse when a program uses the directory, Removal::Failed when it could not be
  // looked at or opened.
  static std::expected<HeldDirectory, Removal> hold(const std::filesystem::path& path);

  // True where renaming the directory is the check that nothing uses it (Windows: the system
  // refuses to rename a directory while a program runs from it or holds a file in it open).
  static bool renameShowsUse();
  enum class Renamed { Done, NameTaken, Refused };
  // Renames the directory to `target`, replacing nothing.
  Renamed renameTo(const std::filesystem::path& target);
  // Removes the directory with everything in it, as removeTree does.
  bool remove();

 private:
  HeldDirectory(Handle handle, std::filesystem::path path)
      : handle_(std::move(handle)), path_(std::move(path)) {}
  Handle handle_;  // Windows: the directory open for deletion
  std::filesystem::path path_;
};

}  // namespace sk::updater::internal
