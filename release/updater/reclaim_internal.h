#pragma once
// Directory listing and removal for reclaiming space (reclaim_posix.cpp, reclaim_windows.cpp).
// Nothing here follows a link: a symbolic link, junction or other reparse point is listed as
// such, and removing a tree removes a link inside it as a link, never what it points to.
#include <filesystem>
#include <string>
#include <vector>

namespace sk::updater::internal {

struct DirEntry {
  enum class Kind { File, Directory, Other };  // Other: a link, a device, a socket, ...
  std::string name;                            // UTF-8
  Kind kind = Kind::Other;
};

// The entries of `dir` (without "." and ".."); empty when it cannot be read.
std::vector<DirEntry> listDirectory(const std::filesystem::path& dir);

// Removes one directory entry that is not a directory. False when it could not be removed.
bool removeFile(const std::filesystem::path& path);

// Removes the directory `path` with everything in it. A link in place of `path` is left alone;
// links inside are removed themselves. False when anything could not be removed (what could
// be removed is gone).
bool removeTree(const std::filesystem::path& path);

}  // namespace sk::updater::internal
