/*
 * Lists directories and deletes files and trees through Win32, treating a reparse point as a
 * single entry that is not entered. find is the shared enumerator: listDirectory converts its
 * results to DirEntry, while removeContents recurses over the wide names and raw attributes.
 * removeTree checks the top directory, has removeContents empty it and then removes it, since
 * RemoveDirectoryW takes only an empty directory.
 */
#include <windows.h>

#include "release/updater/platform_internal.h"
#include "release/updater/reclaim_internal.h"

namespace sk::updater::internal {
namespace {

DirEntry::Kind kindOf(DWORD attributes) {
  // Tested first because a junction carries the directory bit as well: attributes 0x410 must give
  // Other, not Directory.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return DirEntry::Kind::Other;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return DirEntry::Kind::Directory;
  return DirEntry::Kind::File;
}

struct Found {
  std::wstring name;
  DWORD attributes = 0;
};

// The entries of `dir` as the system lists them; false when it cannot be listed.
bool find(const std::filesystem::path& dir, std::vector<Found>& out) {
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = (dir / L"*").wstring();
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // No match for the pattern counts as an empty directory and succeeds with nothing added; any
  // other error is a failure.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    out.push_back({std::wstring(name), data.dwFileAttributes});
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return true;
}

bool deleteFile(const std::filesystem::path& path, DWORD attributes) {
  if (DeleteFileW(path.c_str())) return true;
  // A game may leave read-only files; the mark alone must not keep them.
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  // The result is not checked because the second delete decides. Only the read-only bit is
  // cleared: 0x21 becomes 0x20.
  SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  return DeleteFileW(path.c_str()) != 0;
}

// Empties `dir` but leaves the directory itself to the caller. find has closed its search handle
// before the first deletion, so that handle cannot hold the directory open.
bool removeContents(const std::filesystem::path& dir) {
  std::vector<Found> entries;
  if (!find(dir, entries)) return false;
  bool ok = true;
  // `ok` stands last in each expression so that the removal runs even after a failure: if the
  // second of three files cannot be deleted, the third still is, and the result is false.
  for (const auto& e : entries) {
    const std::filesystem::path path = dir / e.name;
    const bool isDir = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // The link itself goes; RemoveDirectoryW on a junction never touches its target.
      ok = (isDir ? RemoveDirectoryW(path.c_str()) != 0 : deleteFile(path, e.attributes)) && ok;
    } else if (isDir) {
      ok = removeContents(path) && RemoveDirectoryW(path.c_str()) != 0 && ok;
    } else {
      ok = deleteFile(path, e.attributes) && ok;
    }
  }
  return ok;
}

}  // namespace

std::vector<DirEntry> listDirectory(const std::filesystem::path& dir) {
  std::vector<Found> found;
  std::vector<DirEntry> out;
  if (!find(dir, found)) return out;
  out.reserve(found.size());
  for (const auto& f : found) out.push_back({platform::narrow(f.name), kindOf(f.attributes)});
  return out;
}

bool removeFile(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // Directory links are refused here too, since they carry the directory attribute.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  return deleteFile(path, attributes);
}

bool removeTree(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  return removeContents(path) && RemoveDirectoryW(path.c_str()) != 0;
}

}  // namespace sk::updater::internal
