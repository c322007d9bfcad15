/*
 * Takes the updater's lock and does the steps of an atomic file write with Win32 calls. The lock
 * belongs to an open file handle and ends when closeLockHandle closes it. For a write,
 * createTempFile creates a file nobody else can open, writeFlushClose fills, flushes and closes
 * it, and replace moves it over the target. The close has to come before the move, since the
 * unshared handle would block it.
 */
#include <windows.h>

#include <chrono>
#include <thread>

#include "common/text.h"
#include "release/updater/platform/atomic_files.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/system_error.h"
#include "release/updater/state.h"
#include "release/updater/failures.h"

namespace sk::updater {
using platform::wide;
using platform::windowsError;

// INVALID_HANDLE_VALUE is -1 as a pointer, so -1 serves as the mark for no handle here.
void closeLockHandle(UpdateLock::Handle& handle) {
  if (handle.value != -1) CloseHandle(reinterpret_cast<HANDLE>(handle.value));
  handle.value = -1;
}

Result<UpdateLock> lock(std::string_view root) {
  if (auto made = platform::createDirectories(root); !made) return fail(made.error());
  const std::string file = platform::fromPath(platform::toPath(root) / layout::kLock);
  // The entry itself, never a reparse point's target; only a plain file is accepted.
  HANDLE h = CreateFileW(wide(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const auto notPlain = [&] {
    return Error::system(std::error_code(ERROR_CANT_ACCESS_FILE, std::system_category()),
                         "lock file is not a regular file: " + file);
  };
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Opening a directory this way fails with a plain access error, so the attributes are looked
    // up to name the real cause. The open's own code is saved before this call can overwrite it.
    const DWORD attributes = GetFileAttributesW(wide(file).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
      return fail(notPlain());
    }
    return fail(windowsError(code, "open", file));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // The open also succeeds on a link itself, whose attributes show the reparse point, and on
  // devices or pipes, which are not FILE_TYPE_DISK.
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return fail(notPlain());
  }
  // The zeroed OVERLAPPED sets the offset to 0, and the length is 1 byte. The file is opened with
  // read and write sharing, so a second updater gets as far as this call and fails here at once
  // instead of waiting.
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return fail(
        Error::wrap(std::string(failures::kAnotherUpdateActive) + ": ", windowsError(code)));
  }
  auto handle = std::make_unique<UpdateLock::Handle>();
  handle->value = reinterpret_cast<std::intptr_t>(h);
  return UpdateLock(std::move(handle));
}

Result<TempFile> createTempFile(const std::filesystem::path& dir) {
  for (int attempt = 0;; ++attempt) {
    const auto name = std::string(layout::kWritePrefix) + randomDigits();
    const std::string path = platform::fromPath(dir.empty() ? platform::toPath(name) : dir / name);
    // CREATE_NEW fails when the name exists, so no file is overwritten. The share mode of 0 keeps
    // others from opening the file until it is closed.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return TempFile{path, reinterpret_cast<std::intptr_t>(h)};
    const DWORD code = GetLastError();
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt >= 10000) {
      return fail(windowsError(code, "open", path));
    }
  }
}

// Takes over the handle and closes it on each path, keeping the first error; a failed file is left
// for the caller to remove. The permission is applied last, by path: 0444 & 0200 is 0, so the file
// becomes read-only, while 0644 leaves it as it is.
Result<void> writeFlushClose(TempFile& file, std::span<const std::uint8_t> data,
                             unsigned permission) {
  HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  file.handle = -1;
  std::optional<Error> first;
  std::size_t done = 0;
  while (!first && done < data.size()) {
    // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes rounds of 1, 1 and 0.5. A bare cast would turn exactly 4 GiB into 0.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, chunk, &n, nullptr)) {
      first = windowsError(GetLastError(), "write", file.path);
    } else {
      done += n;
    }
  }
  if (!first && !FlushFileBuffers(h)) first = windowsError(GetLastError(), "sync", file.path);
  if (!CloseHandle(h) && !first) first = windowsError(GetLastError(), "close", file.path);
  // The permission's only effect here: without owner write the file is marked read-only.
  if (!first && (permission & 0200) == 0 &&
      !SetFileAttributesW(wide(file.path).c_str(), FILE_ATTRIBUTE_READONLY)) {
    first = windowsError(GetLastError(), "chmod", file.path);
  }
  if (first) return fail(*first);
  return {};
}

void removeFileQuietly(const std::string& path) { DeleteFileW(wide(path).c_str()); }

Result<void> replace(std::string_view from, std::string_view to) {
  // The wide strings are passed on as c_str(), which would end at a NUL and name another file.
  if (from.find('\0') != std::string_view::npos || to.find('\0') != std::string_view::npos) {
    return fail(windowsError(ERROR_INVALID_PARAMETER));
  }
  const std::wstring f = wide(from), t = wide(to);
  // Another program (a virus scanner, a reader without delete sharing) may hold the target
  // for a moment: retry briefly before giving its error back.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    // Write-through makes the call return only once the move is on disk, so no separate directory
    // flush follows. Copying is not allowed, so a move to another volume fails.
    if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD code = GetLastError();
    // Access denied can also be lasting, for example when the target is a directory; that error
    // then comes back only after the half second, some 20 tries later.
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                      code == ERROR_LOCK_VIOLATION;
    if (!held || std::chrono::steady_clock::now() >= until) return fail(windowsError(code));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace sk::updater
