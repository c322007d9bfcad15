#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "release/updater/platform/handle_windows.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/system_error.h"
#include "release/updater/platform/tree.h"

namespace sk::updater::internal {
namespace {

namespace fs = std::filesystem;

DirEntry::Kind kindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return DirEntry::Kind::Other;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return DirEntry::Kind::Directory;
  return DirEntry::Kind::File;
}

// The extended disposition (Windows 10 1809 and later); the headers declare it only for
// builds that require that version.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kIgnoreReadOnly = 0x10;  // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opening for deletion and listing: the entry itself, never what a link leads to.
constexpr DWORD kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                                FILE_LIST_DIRECTORY | SYNCHRONIZE;

constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);

// Opens `name` inside the directory open at `dir` (NtCreateFile relative to a handle, the
// system's openat), so a directory swapped for a junction after it was opened is never entered.
// `status`, when given, receives the system's answer.
Handle openIn(HANDLE dir, std::wstring_view name, ACCESS_MASK access, NTSTATUS* status = nullptr) {
  using NtCreateFileFn = decltype(&NtCreateFile);
  static const auto create = reinterpret_cast<NtCreateFileFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
  if (create == nullptr) return Handle();
  UNICODE_STRING text{};
  text.Buffer = const_cast<PWSTR>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS result =
      create(&h, access, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
             FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status != nullptr) *status = result;
  return result >= 0 ? owned(h) : Handle();
}

// The attributes of the entry open at `h`, or INVALID_FILE_ATTRIBUTES.
DWORD attributesOf(HANDLE h) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.FileAttributes;
}

// Marks the entry open at `h` for deletion. A read-only mark does not stop it, and is never
// cleared on a file with other links: attributes belong to the file, and another of its names
// may lie outside the root.
bool deleteOpen(HANDLE h) {
  FILE_DISPOSITION_INFO_EX ex{};
  ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS | kIgnoreReadOnly;
  if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return true;
  // Systems without the extended form: the plain one, clearing the mark of a lone name only.
  FILE_DISPOSITION_INFO plain{TRUE};
  if (SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) || info.nNumberOfLinks != 1) {
    return false;
  }
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) |
                         FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) &&
         SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain);
}

// Calls `each(name, attributes)` for the entries of the directory open at `dir` (without "."
// and ".."), listing it through its handle; false when it could not be listed to the end.
template <class Each>
bool forEachEntry(HANDLE dir, Each each) {
  std::vector<std::uint64_t> buffer(8 * 1024);  // 64 KiB, aligned for the records
  const auto bytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS next = FileFullDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(dir, next, buffer.data(), bytes)) {
    next = FileFullDirectoryInfo;
    for (auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data());;
         e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(reinterpret_cast<const std::byte*>(e) +
                                                          e->NextEntryOffset)) {
      const std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") each(name, e->FileAttributes);
      if (e->NextEntryOffset == 0) break;
    }
  }
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// Removes everything inside the directory open at `dir`, opening each entry relative to it.
// Links are deleted as links.
bool removeContents(HANDLE dir) {
  bool ok = true;
  const bool listed = forEachEntry(dir, [&](std::wstring_view name, DWORD) {
    Handle child = openIn(dir, name, kRemoveAccess);
    const DWORD attributes = child ? attributesOf(raw(child)) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      ok = false;
    } else if (kindOf(attributes) == DirEntry::Kind::Directory) {
      ok = removeContents(raw(child)) && deleteOpen(raw(child)) && ok;
    } else {
      ok = deleteOpen(raw(child)) && ok;
    }
  });
  return listed && ok;
}

// Opens the directory `path` itself for removal: no handle when it cannot be opened, or is a
// link or no directory.
Handle openTree(const fs::path& path) {
  Handle h = owned(CreateFileW(path.c_str(), kRemoveAccess, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h && kindOf(attributesOf(raw(h))) != DirEntry::Kind::Directory) {
    SetLastError(ERROR_DIRECTORY);
    return Handle();
  }
  return h;
}

bool removeOpenTree(HANDLE h) { return removeContents(h) && deleteOpen(h); }

// Opens every entry inside the directory open at `dir` for deletion, with full sharing, and
// appends the handles to `held` in the order they can be deleted (what a directory holds before
// the directory). A file that another program holds open without delete sharing refuses the
// open: the tree is then InUse, and nothing has been deleted. Links are held as links.
std::optional<Removal> holdContents(HANDLE dir, std::vector<Handle>& held) {
  std::optional<Removal> refused;
  const bool listed = forEachEntry(dir, [&](std::wstring_view name, DWORD) {
    if (refused) return;
    NTSTATUS status = 0;
    Handle child = openIn(dir, name, kRemoveAccess, &status);
    const DWORD attributes = child ? attributesOf(raw(child)) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      refused = status == kSharingViolation ? Removal::InUse : Removal::Failed;
      return;
    }
    if (kindOf(attributes) == DirEntry::Kind::Directory) refused = holdContents(raw(child), held);
    held.push_back(std::move(child));
  });
  if (refused) return refused;
  if (!listed) return Removal::Failed;
  return std::nullopt;
}

// The identity of the entry open at `h`.
std::optional<FileId> idOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// True when a running program's file lies inside the directory `dir` (by identity, whatever
// the spelling of its path): a program file the system maps may be opened for deletion, so
// holding every entry does not show it. Programs that cannot be inspected do not count.
bool runsFromInside(const FileId& dir) {
  const Handle snapshot = owned(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || raw(snapshot) == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(raw(snapshot), &entry); more;
       more = Process32NextW(raw(snapshot), &entry)) {
    const Handle process =
        owned(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    std::wstring image(32 * 1024, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(raw(process), 0, image.data(), &length)) continue;
    image.resize(length);
    for (fs::path p = fs::path(image).parent_path(); p.has_relative_path(); p = p.parent_path()) {
      const Handle h = owned(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      if (!h || raw(h) == INVALID_HANDLE_VALUE) break;
      if (idOf(raw(h)) == dir) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<DirEntry> listDirectory(const fs::path& dir) {
  std::vector<DirEntry> out;
  const Handle h = owned(CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return out;
  // What could be listed, should the listing stop early.
  static_cast<void>(forEachEntry(raw(h), [&](std::wstring_view name, DWORD attributes) {
    out.push_back({platform::narrow(name), kindOf(attributes), dir / name});
  }));
  return out;
}

Result<std::optional<FileId>> fileId(const fs::path& path, Follow follow) {
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (follow == Follow::NoLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  Handle h = owned(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, flags, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h || !GetFileInformationByHandle(raw(h), &info)) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return std::optional<FileId>();
    }
    return fail(fileError(code, "open", path));
  }
  return std::optional<FileId>(
      FileId{info.dwVolumeSerialNumber,
             (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow});
}

bool removeFile(const fs::path& path) {
  Handle h = owned(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES |
                                                       FILE_WRITE_ATTRIBUTES,
                                     kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  if (!h || kindOf(attributesOf(raw(h))) == DirEntry::Kind::Directory) return false;
  return deleteOpen(raw(h));
}

bool removeTree(const fs::path& path) {
  Handle h = openTree(path);
  return h && removeOpenTree(raw(h));
}

std::expected<HeldDirectory, Removal> HeldDirectory::hold(const fs::path& path) {
  Handle h = openTree(path);
  if (!h) {
    // A program's working directory is held open without delete sharing.
    return std::unexpected(GetLastError() == ERROR_SHARING_VIOLATION ? Removal::InUse
                                                                      : Removal::Failed);
  }
  std::vector<Handle> inside;
  if (auto refused = holdContents(raw(h), inside)) return std::unexpected(*refused);
  const auto id = idOf(raw(h));
  if (!id) return std::unexpected(Removal::Failed);
  if (runsFromInside(*id)) return std::unexpected(Removal::InUse);
  return HeldDirectory(std::move(h), path, std::move(inside));
}

bool HeldDirectory::remove() {
  // Each entry goes through the handle that showed it unused; a handle is closed as soon as its
  // entry is marked, so that a directory is empty when its own turn comes. An entry that
  // appeared since the directory was held keeps the directory, for a later action.
  bool ok = true;
  for (Handle& entry : inside_) {
    ok = deleteOpen(raw(entry)) && ok;
    entry.close();
  }
  inside_.clear();
  return ok && deleteOpen(raw(handle_));
}

}  // namespace sk::updater::internal
