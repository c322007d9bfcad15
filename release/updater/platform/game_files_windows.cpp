/*
 * Implements NewFile and InputFile on Win32 handles. Each object owns a heap-allocated Handle with
 * the system handle and the path for error texts; INVALID_HANDLE_VALUE marks it as closed. Every
 * early return after an open relies on the Handle destructor to close what was opened. Reads and
 * writes are capped per call, and input files are accepted only after their attributes and type
 * have been queried through the open handle.
 */
#include <windows.h>

#include <algorithm>

#include "common/text.h"
#include "release/updater/platform/game_files.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/system_error.h"

namespace sk::updater::internal {
namespace {

Error fileError(DWORD code, std::string_view op, const std::filesystem::path& path) {
  return platform::windowsError(code, op, platform::fromPath(path));
}

// Keeps each length within the 32-bit DWORD these calls take; the cast alone would drop the upper
// bits of a larger size.
constexpr std::size_t kMaxIo = std::size_t{1} << 30;  // one ReadFile/WriteFile call

}  // namespace

struct NewFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::filesystem::path path;
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

// The constructor, moves and destructors are defined here because unique_ptr needs the complete
// Handle to delete it.
NewFile::NewFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
NewFile::NewFile(NewFile&&) noexcept = default;
NewFile& NewFile::operator=(NewFile&&) noexcept = default;
NewFile::~NewFile() = default;

// The executable flag is ignored, as Windows keeps no such mark on a file. Others may read the
// file while it is being written, but not write or delete it.
Result<NewFile> NewFile::create(const std::filesystem::path& path, bool) {
  auto h = std::make_unique<Handle>();
  h->path = path;
  // CREATE_NEW fails on any existing entry, a reparse point included.
  h->file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h->file == INVALID_HANDLE_VALUE) return fail(fileError(GetLastError(), "open", path));
  return NewFile(std::move(h));
}

// Needs an object that is neither moved from nor closed. Each round drops the n bytes the system
// took, so 1.5 GiB goes out as 1 GiB and then 0.5 GiB.
Result<void> NewFile::write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const auto want = static_cast<DWORD>(std::min(data.size(), kMaxIo));
    DWORD n = 0;
    if (!WriteFile(handle_->file, data.data(), want, &n, nullptr)) {
      return fail(fileError(GetLastError(), "write", handle_->path));
    }
    data = data.subspan(n);
  }
  return {};
}

Result<void> NewFile::sync() {
  if (!FlushFileBuffers(handle_->file)) {
    return fail(fileError(GetLastError(), "sync", handle_->path));
  }
  return {};
}

Result<void> NewFile::close() {
  if (!handle_ || handle_->file == INVALID_HANDLE_VALUE) return {};
  HANDLE file = handle_->file;
  // Marked closed before CloseHandle, so the destructor does not close the same value again even
  // when this close fails.
  handle_->file = INVALID_HANDLE_VALUE;
  if (!CloseHandle(file)) return fail(fileError(GetLastError(), "close", handle_->path));
  return {};
}

struct InputFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::filesystem::path path;
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

InputFile::InputFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;
InputFile::~InputFile() = default;

// A missing file is an error, while an entry of the wrong kind is an empty result; callers have to
// tell the two apart.
Result<std::optional<InputFile>> InputFile::open(const std::filesystem::path& path) {
  auto h = std::make_unique<Handle>();
  h->path = path;
  // The entry itself, whatever it is (a directory opens too): its attributes decide.
  h->file = CreateFileW(path.c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                        nullptr);
  if (h->file == INVALID_HANDLE_VALUE) return fail(fileError(GetLastError(), "open", path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h->file, &info)) {
    return fail(fileError(GetLastError(), "open", path));
  }
  // Both tests are needed: the attributes reveal links and directories, and the file type reveals
  // devices and pipes.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      GetFileType(h->file) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  return InputFile(std::move(h));
}

// Reads once, at most 1 GiB, so callers loop until it returns 0. At the end of the file ReadFile
// succeeds with n left at 0, so that is not an error.
Result<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
  DWORD n = 0;
  const auto want = static_cast<DWORD>(std::min(buffer.size(), kMaxIo));
  if (!ReadFile(handle_->file, buffer.data(), want, &n, nullptr)) {
    return fail(fileError(GetLastError(), "read", handle_->path));
  }
  return static_cast<std::size_t>(n);
}

Result<void> syncDirectory(const std::filesystem::path&) { return {}; }

}  // namespace sk::updater::internal
