#pragma once
// Directory listing, identity and removal for reclaiming space (tree_posix.cpp,
// tree_windows.cpp). Nothing here follows a link: a symbolic link, junction or other reparse
// point is listed as such, and removing a tree removes a link inside it as a link, never what
// it points to.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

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

// Removes the version directory `versions`/`name` as removeTree does, unless a program may be
// using it. Natively: when no process has its working directory, its executable, a mapped file
// or an open file inside it. On Windows the directory is first opened for deletion and renamed
// as a whole to a removal name in `versions` (isRemovalName), which the system refuses while
// a program runs from it or holds a file in it open; the removal name is what is then removed.
// A directory in use is left for a later action.
enum class Removal { Removed, InUse, Failed };
Removal removeVersionDirectory(const std::filesystem::path& versions, const std::string& name);

}  // namespace sk::updater::internal
