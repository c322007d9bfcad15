/*
 * Implements the Windows side of file.h on Win32 handles: opening and creating files, examining
 * entries, reading, writing, locking, flushing and renaming. Openers wrap the system handle in a
 * Handle and hand it to an OpenFile, whose methods then work through it and report failures with
 * its path. A link, directory or device is told from a plain file by the attributes and type of
 * the opened handle, so the check and the later I/O concern the same object. System codes are read
 * right after the failing call, because a later call may overwrite them.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "release/updater/platform/file.h"
#include "release/updater/platform/handle_windows.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/system_error.h"

namespace sk::updater::internal {
namespace {

using platform::wide;

// Win32 takes the length as a 32-bit DWORD, so larger spans have to be cut before the cast; a 4
// GiB length cast directly would become 0.
constexpr std::size_t kMaxIo = std::size_t{1} << 30;  // one ReadFile/WriteFile call
constexpr DWORD kNotPlain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;

// Sync asks for write access because FlushFileBuffers fails on a handle opened only for reading.
DWORD accessOf(Access access) {
  switch (access) {
    case Access::Read:
      return GENERIC_READ;
    case Access::Write:
    case Access::Sync:
      return GENERIC_WRITE;
    case Access::ReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
  }
  return GENERIC_READ;
}

// True when `path` names a reparse point or a directory (what a failed open of it as a file
// does not say by itself).
bool notPlainEntry(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotPlain);
}

}  // namespace

// Returns 0 both when nothing was held and when the close succeeded, otherwise the system code.
unsigned long Handle::close() noexcept {
  if (value_ == kNone) return 0;
  return CloseHandle(reinterpret_cast<HANDLE>(release())) ? 0 : GetLastError();
}

unsigned long lastErrorCode() noexcept { return GetLastError(); }

Error systemError(unsigned long code) { return platform::windowsError(code); }

Error fileError(unsigned long code, std::string_view op, const std::filesystem::path& path) {
  return platform::windowsError(code, op, platform::fromPath(path));
}

std::error_code refusalCode(Refusal why) {
  return std::error_code(why == Refusal::OtherLinks ? ERROR_TOO_MANY_LINKS : ERROR_CANT_ACCESS_FILE,
                         std::system_category());
}

// Two codes mean the same thing here: creating a file over an existing name reports
// ERROR_FILE_EXISTS, while other calls report ERROR_ALREADY_EXISTS.
bool nameTaken(const Error& error) {
  return error.has(std::error_code(ERROR_FILE_EXISTS, std::system_category())) ||
         error.has(std::error_code(ERROR_ALREADY_EXISTS, std::system_category()));
}

// Advances by what the system reports as written, not by what was asked. A 2.5 GiB span goes out
// as 1, 1 and 0.5 GiB; an empty span makes no system call. On failure, earlier pieces stay in the
// file.
Result<void> OpenFile::writeAll(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const auto want = static_cast<DWORD>(std::min(data.size(), kMaxIo));
    DWORD n = 0;
    if (!WriteFile(raw(handle_), data.data(), want, &n, nullptr)) {
      return fail(lastFileError("write", path_));
    }
    data = data.subspan(n);
  }
  return {};
}

// Makes a single call, so the result may be shorter than the buffer; 0 for a non-empty buffer
// means the end of the file.
Result<std::size_t> OpenFile::read(std::span<std::uint8_t> buffer) {
  DWORD n = 0;
  const auto want = static_cast<DWORD>(std::min(buffer.size(), kMaxIo));
  if (!ReadFile(raw(handle_), buffer.data(), want, &n, nullptr)) {
    return fail(lastFileError("read", path_));
  }
  return static_cast<std::size_t>(n);
}

Result<void> OpenFile::truncate() {
  LARGE_INTEGER start{};
  // SetEndOfFile cuts at the current position, so the pointer must go to 0 first. It stays there,
  // and the next write starts at the beginning.
  if (!SetFilePointerEx(raw(handle_), start, nullptr, FILE_BEGIN) || !SetEndOfFile(raw(handle_))) {
    return fail(lastFileError("truncate", path_));
  }
  return {};
}

Result<void> OpenFile::seek(std::uint64_t offset) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(raw(handle_), position, nullptr, FILE_BEGIN)) {
    return fail(lastFileError("seek", path_));
  }
  return {};
}

void OpenFile::startWriteBack(std::uint64_t, std::uint64_t) noexcept {}

Result<void> OpenFile::sync() {
  if (!FlushFileBuffers(raw(handle_))) return fail(lastFileError("sync", path_));
  return {};
}

// The zeroed OVERLAPPED places the one-byte range at offset 0, which can be locked even in an
// empty file. A lock held through another handle gives an error at once instead of waiting. The
// lock lasts until it is unlocked or this handle is closed.
Result<void> OpenFile::lockFirstByte() {
  OVERLAPPED at{};
  if (!LockFileEx(raw(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return fail(systemError(GetLastError()));
  }
  return {};
}

Result<void> OpenFile::setPermission(unsigned permission) {
  // Only the owner write bit counts: 0644 has it and changes nothing, 0444 lacks it and goes on to
  // set the mark. An existing read-only mark is never cleared here.
  if ((permission & 0200) != 0) return {};
  // The permission's only effect here: without owner write the file is marked read-only. The
  // mark is checked when a file is opened, so this handle still writes.
  FILE_BASIC_INFO basic{};
  // The time fields stay zero, which tells the system to leave the file's times as they are.
  basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
  if (!SetFileInformationByHandle(raw(handle_), FileBasicInfo, &basic, sizeof basic)) {
    return fail(lastFileError("chmod", path_));
  }
  return {};
}

// Three outcomes: a Plain for a regular disk file, an empty optional for an entry of another kind,
// and an error for the rest, a missing file included unless mode.create makes it.
Result<std::optional<Plain>> openPlain(const std::filesystem::path& path, OpenMode mode) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (mode.shareDelete ? FILE_SHARE_DELETE : 0);
  // The entry itself, never what a reparse point (symbolic link, junction, mount point) leads
  // to. Read access opens a directory too, so that its attributes refuse it.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  if (mode.access == Access::Read) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  if (mode.sequential) flags |= FILE_FLAG_SEQUENTIAL_SCAN;
  Handle handle = owned(CreateFileW(path.c_str(), accessOf(mode.access), share, nullptr,
                                    mode.create ? OPEN_ALWAYS : OPEN_EXISTING, flags, nullptr));
  if (!handle) {
    // Saved before notPlainEntry, whose own system call may replace the last error.
    const DWORD code = GetLastError();
    // Without backup semantics a directory fails to open for writing, with a code that does not
    // name the cause. Asking for the attributes turns that into the same empty result that read
    // access gives.
    if (notPlainEntry(path)) return std::optional<Plain>();
    return fail(fileError(code, "open", path));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(raw(handle), &info)) return fail(lastFileError("open", path));
  if ((info.dwFileAttributes & kNotPlain) || GetFileType(raw(handle)) != FILE_TYPE_DISK) {
    return std::optional<Plain>();
  }
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return std::optional<Plain>(Plain{OpenFile(std::move(handle), path), size, info.nNumberOfLinks});
}

// Without mode.shareRead nobody else can open the file while this handle is open.
Result<OpenFile> createNew(const std::filesystem::path& path, NewMode mode) {
  // CREATE_NEW fails on any existing entry, a reparse point included.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (mode.sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
  Handle handle = owned(CreateFileW(path.c_str(), GENERIC_WRITE, mode.shareRead ? FILE_SHARE_READ : 0,
                                    nullptr, CREATE_NEW, flags, nullptr));
  if (!handle) return fail(lastFileError("open", path));
  return OpenFile(std::move(handle), path);
}

// Never fails: an entry that exists but cannot be opened or queried counts as Entry::Other, and
// only the two not-found codes give the default EntryInfo. Access 0 asks for attributes alone, so
// a file that others hold without sharing can still be examined.
EntryInfo examine(const std::filesystem::path& path) {
  // A handle on the entry itself (a directory too) gives its kind, size and link count.
  Handle handle = owned(CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    const DWORD code = GetLastError();
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return missing ? EntryInfo{} : EntryInfo{Entry::Other, 0};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known =
      GetFileInformationByHandle(raw(handle), &info) && GetFileType(raw(handle)) == FILE_TYPE_DISK;
  if (!known || (info.dwFileAttributes & kNotPlain)) return {Entry::Other, 0};
  return {Entry::Regular, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
          info.nNumberOfLinks};
}

Result<void> syncDirectory(const std::filesystem::path&) { return {}; }

Result<void> renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring& f = from.native();
  const std::wstring& t = to.native();
  // c_str() would end at an embedded NUL and the move would act on a shorter, different name.
  if (f.find(L'\0') != std::wstring::npos || t.find(L'\0') != std::wstring::npos) {
    return fail(systemError(ERROR_INVALID_PARAMETER));
  }
  // Another program may hold either file for a moment, so the three codes that can mean this are
  // retried every 25 ms, about 20 times within 500 ms. Other codes fail at once. The steady clock
  // keeps the limit independent of changes to the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD code = GetLastError();
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                      code == ERROR_LOCK_VIOLATION;
    if (!held || std::chrono::steady_clock::now() >= until) return fail(systemError(code));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace sk::updater::internal
