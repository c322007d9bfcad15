/*
 * Does the chunk cache's file work through Win32 handles. Reading, writing and flushing go through
 * openPlain, which opens the entry itself and inspects the resulting handle, so a refused kind of
 * file is turned away before its content is touched. The raw HANDLE it returns belongs to the
 * caller: the reading and flushing functions close it on each path, while PartWriter hands it to
 * its Handle, whose destructor closes it if close was not called. Examination uses its own open,
 * because it must also get a handle on directories.
 */
#include <windows.h>

#include <algorithm>

#include "common/text.h"
#include "release/updater/platform/cache_files.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/system_error.h"

namespace sk::updater::internal {
namespace {

Error fileError(DWORD code, std::string_view op, const std::filesystem::path& path) {
  return platform::windowsError(code, op, platform::fromPath(path));
}

// Opens the entry itself, never what a reparse point (symbolic link, junction, mount point)
// leads to, and refuses it unless it is an ordinary file. With `single`, a file that has
// another hard link is refused too.
Result<HANDLE> openPlain(const std::filesystem::path& path, DWORD access, DWORD disposition,
                         bool single = false) {
  const HANDLE h = CreateFileW(path.c_str(), access,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(fileError(GetLastError(), "open", path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    // Fetched before CloseHandle, which may replace the thread's last error.
    const DWORD code = GetLastError();
    CloseHandle(h);
    return fail(fileError(code, "open", path));
  }
  // With FILE_FLAG_OPEN_REPARSE_POINT a link opens successfully as itself, so it has to be
  // recognised here by its attribute.
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return fail(fileError(ERROR_CANT_ACCESS_FILE, "open", path));
  }
  if (single && info.nNumberOfLinks > 1) {
    CloseHandle(h);
    return fail(Error::system(std::error_code(ERROR_TOO_MANY_LINKS, std::system_category()),
                              "open " + platform::fromPath(path) + ": the file has other links"));
  }
  return h;
}

}  // namespace

Result<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& path) {
  auto h = openPlain(path, GENERIC_READ, OPEN_EXISTING);
  if (!h) return fail(h.error());
  std::vector<std::uint8_t> data;
  LARGE_INTEGER size{};
  // The size only saves reallocations: when it is unavailable or out of date, the loop still reads
  // until ReadFile succeeds with 0 bytes.
  if (GetFileSizeEx(*h, &size)) data.reserve(static_cast<std::size_t>(size.QuadPart));
  std::uint8_t buffer[64 * 1024];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(*h, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = GetLastError();
      CloseHandle(*h);
      return fail(fileError(code, "read", path));
    }
    if (got == 0) break;
    data.insert(data.end(), buffer, buffer + got);
  }
  CloseHandle(*h);
  return data;
}

EntryInfo examine(const std::filesystem::path& path) {
  // A handle on the entry itself (a directory too) gives its kind, size and link count.
  const HANDLE h = CreateFileW(path.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // The second code means that a directory on the way to the name does not exist, so the name
    // cannot exist either.
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return missing ? EntryInfo{} : EntryInfo{Entry::Other, 0};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // The attributes alone do not tell a disk file from a device, hence the additional type check.
  const bool known = GetFileInformationByHandle(h, &info) && GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return {Entry::Other, 0};
  }
  // The size arrives as two 32-bit halves; the cast comes before the shift so that the high half
  // is not lost. High 1 and low 5 give 4294967301.
  return {Entry::Regular, (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
          info.nNumberOfLinks};
}

struct PartWriter::Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::filesystem::path path;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

PartWriter::PartWriter(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
PartWriter::PartWriter(PartWriter&&) noexcept = default;
PartWriter& PartWriter::operator=(PartWriter&&) noexcept = default;
PartWriter::~PartWriter() = default;

Result<PartWriter> PartWriter::open(const std::filesystem::path& path, std::uint64_t offset,
                                    bool truncate) {
  auto h = std::make_unique<Handle>();
  h->path = path;
  auto opened = openPlain(path, GENERIC_WRITE, OPEN_ALWAYS, true);
  if (!opened) return fail(opened.error());
  // From here the Handle owns the file, so the error returns below close it.
  h->h = *opened;
  LARGE_INTEGER position{};
  // SetEndOfFile cuts at the current file position, so the pointer is set to 0 (position is still
  // zero) before the cut.
  if (truncate && (!SetFilePointerEx(h->h, position, nullptr, FILE_BEGIN) || !SetEndOfFile(h->h))) {
    return fail(fileError(GetLastError(), "truncate", path));
  }
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(h->h, position, nullptr, FILE_BEGIN)) {
    return fail(fileError(GetLastError(), "seek", path));
  }
  return PartWriter(std::move(h));
}

Result<void> PartWriter::write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count. Without the cap, a span of exactly 4 GiB would be cast to 0
    // and the loop would make no progress; with it, 2.5 GiB goes out as 1, 1 and 0.5 GiB when each
    // write is complete.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(handle_->h, data.data(), want, &wrote, nullptr)) {
      return fail(fileError(GetLastError(), "write", handle_->path));
    }
    data = data.subspan(wrote);
  }
  return {};
}

Result<void> PartWriter::close() {
  if (!handle_ || handle_->h == INVALID_HANDLE_VALUE) return {};
  const HANDLE h = handle_->h;
  // Marked as closed first, so that a repeated call returns early and ~Handle does not close the
  // same value again.
  handle_->h = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) return fail(fileError(GetLastError(), "close", handle_->path));
  return {};
}

Result<void> flushFile(const std::filesystem::path& path) {
  // FlushFileBuffers requires a handle with write access, although nothing is written here.
  auto h = openPlain(path, GENERIC_WRITE, OPEN_EXISTING);
  if (!h) return fail(h.error());
  const bool flushed = FlushFileBuffers(*h);
  const DWORD code = flushed ? 0 : GetLastError();
  CloseHandle(*h);
  if (!flushed) return fail(fileError(code, "sync", path));
  return {};
}

}  // namespace sk::updater::internal
