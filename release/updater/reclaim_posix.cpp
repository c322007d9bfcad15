#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "release/updater/reclaim_internal.h"

namespace sk::updater::internal {
namespace {

DirEntry::Kind kindAt(int dirFd, const dirent* e) {
  switch (e->d_type) {
    case DT_REG:
      return DirEntry::Kind::File;
    case DT_DIR:
      return DirEntry::Kind::Directory;
    case DT_UNKNOWN:
      break;
    default:
      return DirEntry::Kind::Other;
  }
  struct stat st {};
  if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DirEntry::Kind::Other;
  if (S_ISREG(st.st_mode)) return DirEntry::Kind::File;
  if (S_ISDIR(st.st_mode)) return DirEntry::Kind::Directory;
  return DirEntry::Kind::Other;
}

// The entries of the directory open at `fd`, which this call takes over and closes.
std::vector<DirEntry> listOpen(int fd) {
  std::vector<DirEntry> out;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return out;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.push_back({std::string(name), kindAt(::dirfd(dir), e)});
  }
  ::closedir(dir);
  return out;
}

// Removes the directory `name` in the directory open at `parentFd`. Opening with O_NOFOLLOW
// refuses a link put in its place; every removal is relative to an open directory, so a
// directory swapped for a link while this runs is never walked through.
bool removeTreeAt(int parentFd, const char* name) {
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const int keep = ::dup(fd);  // listOpen closes its descriptor; the removals need one
  const std::vector<DirEntry> entries = listOpen(fd);
  if (keep < 0) return false;
  bool ok = true;
  for (const auto& e : entries) {
    if (e.kind == DirEntry::Kind::Directory) {
      ok = removeTreeAt(keep, e.name.c_str()) && ok;
    } else {
      ok = ::unlinkat(keep, e.name.c_str(), 0) == 0 && ok;
    }
  }
  ::close(keep);
  return ok && ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

std::vector<DirEntry> listDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  return listOpen(fd);
}

bool removeFile(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool removeTree(const std::filesystem::path& path) {
  return removeTreeAt(AT_FDCWD, path.c_str());
}

}  // namespace sk::updater::internal
