/*
 * Implements NewFile and InputFile on POSIX descriptors, plus the flush of a directory. Each
 * object owns a heap-allocated Handle holding the descriptor and the path used in error texts, so
 * moving the object moves only a pointer. A new file is written, synced and closed in that order;
 * syncDirectory is a separate step, because fsync on a file need not make its name durable.
 * Interrupted reads and writes are repeated rather than reported.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "release/updater/platform/game_files.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/system_error.h"

namespace sk::updater::internal {
namespace {

Error fileError(int code, std::string_view op, const std::filesystem::path& path) {
  return platform::posixError(code, op, platform::fromPath(path));
}

}  // namespace

struct NewFile::Handle {
  int fd = -1;
  std::filesystem::path path;
  // Offset of the next write, kept to name the range for write-back. It matches the file position
  // because the file starts empty and is written only in sequence.
  off_t written = 0;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

NewFile::NewFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
NewFile::NewFile(NewFile&&) noexcept = default;
NewFile& NewFile::operator=(NewFile&&) noexcept = default;
NewFile::~NewFile() = default;

Result<NewFile> NewFile::create(const std::filesystem::path& path, bool executable) {
  auto h = std::make_unique<Handle>();
  h->path = path;
  // O_EXCL makes an existing name an error, so no present content is ever overwritten. The process
  // umask may still remove bits from the mode.
  h->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 executable ? 0755 : 0644);
  if (h->fd < 0) return fail(fileError(errno, "open", path));
  return NewFile(std::move(h));
}

// A short write is continued: if 6 of 10 bytes are taken, the ranges started are offset 0 length
// 6, then offset 6 length 4. Write-back alone promises no durability; sync() does that.
Result<void> NewFile::write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(handle_->fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fileError(errno, "write", handle_->path));
    // Start writing back what was written so far, so that the flush at the end of the file
    // overlaps with the downloads instead of waiting for all of it.
    ::sync_file_range(handle_->fd, handle_->written, n, SYNC_FILE_RANGE_WRITE);
    handle_->written += n;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> NewFile::sync() {
  if (::fsync(handle_->fd) != 0) return fail(fileError(errno, "sync", handle_->path));
  return {};
}

Result<void> NewFile::close() {
  if (!handle_ || handle_->fd < 0) return {};
  const int fd = handle_->fd;
  // Cleared before the close, so neither a second call nor the destructor closes a number that may
  // by then belong to another file.
  handle_->fd = -1;
  if (::close(fd) != 0) return fail(fileError(errno, "close", handle_->path));
  return {};
}

struct InputFile::Handle {
  int fd = -1;
  std::filesystem::path path;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

InputFile::InputFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;
InputFile::~InputFile() = default;

Result<std::optional<InputFile>> InputFile::open(const std::filesystem::path& path) {
  auto h = std::make_unique<Handle>();
  h->path = path;
  // O_NONBLOCK: a pipe or a device is refused below instead of blocking the open.
  h->fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (h->fd < 0 && errno == ELOOP) return std::nullopt;  // a symbolic link
  if (h->fd < 0) return fail(fileError(errno, "open", path));
  struct stat st {};
  if (::fstat(h->fd, &st) != 0) return fail(fileError(errno, "open", path));
  // Checked on the open descriptor, so the answer holds for the very file that is read later.
  // Leaving here destroys h, which closes it.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  ::posix_fadvise(h->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return InputFile(std::move(h));
}

Result<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(handle_->fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fileError(errno, "read", handle_->path));
    return static_cast<std::size_t>(n);
  }
}

Result<void> syncDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fileError(errno, "open", dir));
  const int rc = ::fsync(fd);
  // Kept before the close below, which may change errno.
  const int code = errno;
  ::close(fd);
  if (rc != 0) return fail(fileError(code, "sync", dir));
  return {};
}

}  // namespace sk::updater::internal
