/*
 * Reads, examines, writes and flushes cache files through POSIX calls. Reading and writing open a
 * name once with O_NOFOLLOW and then judge the descriptor by fstat, so the checks and the later
 * I/O concern the same file even if the name is replaced in between. A PartWriter goes from open,
 * which creates, checks and positions the file, through writes that advance its offset, to close;
 * its Handle closes the descriptor when close was not called.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.h"
#include "release/updater/platform/cache_files.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/system_error.h"

namespace sk::updater::internal {
namespace {

Error fileError(int code, std::string_view op, const std::filesystem::path& path) {
  return platform::posixError(code, op, platform::fromPath(path));
}

}  // namespace

Result<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; regular files ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(fileError(errno, "open", path));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The code is saved first because close may overwrite errno.
    const int code = errno;
    ::close(fd);
    return fail(fileError(code, "open", path));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(fileError(EINVAL, "open", path));
  }
  // st_size is only a first guess, since the file may change while it is read; the end is where
  // read returns 0. A steady file of 1000 bytes is read in full, the buffer grows to 66536, the
  // next read gives 0, and the final resize trims it back to 1000.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (true) {
    // Without room left, read would be asked for 0 bytes and its 0 would pass for the end of the
    // file.
    if (done == data.size()) data.resize(data.size() + 64 * 1024);
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return fail(fileError(code, "read", path));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(done);
  return data;
}

EntryInfo examine(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Only ENOENT counts as missing; a name that cannot be examined, for example for lack of
    // permission, is reported as Other.
    return errno == ENOENT ? EntryInfo{} : EntryInfo{Entry::Other, 0};
  }
  if (!S_ISREG(st.st_mode)) return {Entry::Other, 0};
  return {Entry::Regular, static_cast<std::uint64_t>(st.st_size),
          static_cast<std::uint64_t>(st.st_nlink)};
}

struct PartWriter::Handle {
  int fd = -1;
  std::filesystem::path path;
  ~Handle() {
    if (fd >= 0) ::close(fd);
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
  h->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (h->fd < 0) return fail(fileError(errno, "open", path));
  struct stat st {};
  if (::fstat(h->fd, &st) != 0) return fail(fileError(errno, "open", path));
  if (!S_ISREG(st.st_mode)) return fail(fileError(EINVAL, "open", path));
  // Checked before the truncation below, which would already empty the file under its other name.
  if (st.st_nlink > 1) {
    return fail(Error::system(std::error_code(EMLINK, std::generic_category()),
                              "open " + platform::fromPath(path) + ": the file has other links"));
  }
  if (truncate && ::ftruncate(h->fd, 0) != 0) return fail(fileError(errno, "truncate", path));
  if (::lseek(h->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fail(fileError(errno, "seek", path));
  }
  return PartWriter(std::move(h));
}

Result<void> PartWriter::write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(handle_->fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fileError(errno, "write", handle_->path));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> PartWriter::close() {
  // handle_ is null once the writer has been moved from.
  if (!handle_ || handle_->fd < 0) return {};
  const int fd = handle_->fd;
  // Cleared before the close, so that neither a second call nor ~Handle closes a descriptor number
  // that may have been reused.
  handle_->fd = -1;
  // Start writing the chunk back now: it is decoded and checked before its flush, and the
  // flush then has less to wait for.
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0) return fail(fileError(errno, "close", handle_->path));
  return {};
}

Result<void> flushFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(fileError(errno, "open", path));
  const int code = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (code != 0) return fail(fileError(code, "sync", path));
  return {};
}

}  // namespace sk::updater::internal
