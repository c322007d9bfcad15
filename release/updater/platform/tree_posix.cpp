#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "release/updater/platform/file.h"
#include "release/updater/platform/system_error.h"
#include "release/updater/platform/tree.h"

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

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// The entries of the directory open at `dirFd` (read through a duplicate of it, which the
// listing owns).
std::vector<DirEntry> listAt(int dirFd) {
  std::vector<DirEntry> out;
  Handle copy(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return out;
  UniqueDir dir(::fdopendir(static_cast<int>(copy.get())));
  if (!dir) return out;
  static_cast<void>(copy.release());  // the DIR owns it now
  ::rewinddir(dir.get());
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.push_back({std::string(name), kindAt(dirFd, e)});
  }
  return out;
}

// Removes the directory `name` in the directory open at `parentFd`. Opening with O_NOFOLLOW
// refuses a link put in its place; every removal is relative to an open directory, so a
// directory swapped for a link while this runs is never walked through.
bool removeTreeAt(int parentFd, const char* name) {
  const Handle dir(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return false;
  const int fd = static_cast<int>(dir.get());
  bool ok = true;
  for (const auto& e : listAt(fd)) {
    if (e.kind == DirEntry::Kind::Directory) {
      ok = removeTreeAt(fd, e.name.c_str()) && ok;
    } else {
      ok = ::unlinkat(fd, e.name.c_str(), 0) == 0 && ok;
    }
  }
  return ok && ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

// True when `path`, as the kernel reports it for a process, is `dir` or lies inside it.
bool within(std::string_view path, std::string_view dir) {
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

bool linkWithin(const std::string& link, std::string_view dir) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 && within(std::string_view(buffer, static_cast<std::size_t>(n)), dir);
}

// The file names of the mappings in /proc/<pid>/maps: the sixth field, when it is a path.
bool mapsWithin(const std::string& maps, std::string_view dir) {
  std::ifstream in(maps);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t slash = line.find(" /");
    if (slash != std::string::npos && within(std::string_view(line).substr(slash + 1), dir)) {
      return true;
    }
  }
  return false;
}

// True when a process this user may inspect works in `dir` (an absolute path without links),
// runs a program from it, maps a file from it or holds a file in it open. Processes of other
// users cannot be seen and do not count. True when /proc cannot be read: nothing is known.
bool usedByAProcess(std::string_view dir) {
  UniqueDir proc(::opendir("/proc"));
  if (!proc) return true;
  while (const dirent* e = ::readdir(proc.get())) {
    const std::string_view pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string base = "/proc/" + std::string(pid) + "/";
    if (linkWithin(base + "cwd", dir) || linkWithin(base + "exe", dir) ||
        linkWithin(base + "root", dir) || mapsWithin(base + "maps", dir)) {
      return true;
    }
    UniqueDir fds(::opendir((base + "fd").c_str()));
    if (!fds) continue;
    while (const dirent* fd = ::readdir(fds.get())) {
      if (fd->d_name[0] != '.' && linkWithin(base + "fd/" + fd->d_name, dir)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<DirEntry> listDirectory(const std::filesystem::path& dir) {
  const Handle open(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!open) return {};
  std::vector<DirEntry> entries = listAt(static_cast<int>(open.get()));
  for (DirEntry& e : entries) e.path = dir / e.name;
  return entries;
}

Result<std::optional<FileId>> fileId(const std::filesystem::path& path, Follow follow) {
  struct stat st {};
  const int rc = follow == Follow::Links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileId>();
    return fail(lastFileError("stat", path));
  }
  return std::optional<FileId>(FileId{static_cast<std::uint64_t>(st.st_dev),
                                      static_cast<std::uint64_t>(st.st_ino)});
}

bool removeFile(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool removeTree(const std::filesystem::path& path) {
  return removeTreeAt(AT_FDCWD, path.c_str());
}

std::expected<HeldDirectory, Removal> HeldDirectory::hold(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(Removal::Failed);
  if (usedByAProcess(real.get())) return std::unexpected(Removal::InUse);
  return HeldDirectory(Handle(), path);
}

bool HeldDirectory::remove() { return removeTree(path_); }

}  // namespace sk::updater::internal
