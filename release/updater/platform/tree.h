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
  std::filesystem::path path;  // the listed directory joined with the name (listDirectory)
};

// The entries of `dir` (without "." and ".."), with their paths; empty when it cannot be read.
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

// A version directory held for its removal, after a check that no program uses anything in it.
// Natively: no process has its working directory, its executable, a mapped file or an open
// file inside it. On Windows: the directory and every entry inside it are open for deletion
// (an open that a program's working directory or a file it holds without delete sharing
// refuses), and no running program's file lies inside; the entries are then deleted through
// those handles, so nothing is deleted unless the whole tree could be held.
enum class Removal { Removed, InUse, Failed };
class HeldDirectory {
 public:
  // Removal::InUse when a program uses the directory, Removal::Failed when it could not be
  // looked at or opened.
  static std::expected<HeldDirectory, Removal> hold(const std::filesystem::path& path);

  // Removes the directory with everything in it, as removeTree does.
  bool remove();

 private:
  HeldDirectory(Handle handle, std::filesystem::path path, std::vector<Handle> inside = {})
      : handle_(std::move(handle)), path_(std::move(path)), inside_(std::move(inside)) {}
  Handle handle_;  // Windows: the directory open for deletion
  std::filesystem::path path_;
  std::vector<Handle> inside_;  // Windows: its entries, in the order they can be deleted
};

}  // namespace sk::updater::internal
