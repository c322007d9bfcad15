/*
 * Carries out the file layer's operations with POSIX calls. Descriptors are put into a Handle as
 * soon as they are opened, so early returns close them, and a successful open passes that
 * ownership on inside an OpenFile. Failures are built from errno right after the failing call,
 * mostly with the operation and the path. openPlain separates entries that are not plain files,
 * given as an empty optional, from real errors, partly by the error of the open and partly by
 * fstat on the opened descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "release/updater/platform/file.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/system_error.h"

namespace sk::updater::internal {
namespace {

int fd(const Handle& handle) { return static_cast<int>(handle.get()); }

int openFlags(OpenMode mode) {
  // O_NONBLOCK keeps a pipe or a device in the file's place from blocking the open; regular
  // files ignore it.
  int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (mode.create ? O_CREAT : 0);
  switch (mode.access) {
    // fsync works on a read-only descriptor, so Sync needs no write permission on the file.
    case Access::Read:
    case Access::Sync:
      return flags | O_RDONLY;
    case Access::Write:
      return flags | O_WRONLY;
    case Access::ReadWrite:
      return flags | O_RDWR;
  }
  return flags;
}

}  // namespace

unsigned long Handle::close() noexcept {
  if (value_ == kNone) return 0;
  // release() sets value_ to kNone before the system call runs, so the descriptor is given up even
  // when close fails. Trying again could close an unrelated file that has received the same
  // number.
  const int code = ::close(static_cast<int>(release())) == 0 ? 0 : errno;
  return static_cast<unsigned long>(code);
}

unsigned long lastErrorCode() noexcept { return static_cast<unsigned long>(errno); }

Error systemError(unsigned long code) { return platform::posixError(static_cast<int>(code)); }

Error fileError(unsigned long code, std::string_view op, const std::filesystem::path& path) {
  return platform::posixError(static_cast<int>(code), op, platform::fromPath(path));
}

std::error_code refusalCode(Refusal why) {
  return std::error_code(why == Refusal::OtherLinks ? EMLINK : EINVAL, std::generic_category());
}

bool nameTaken(const Error& error) { return error.is(std::errc::file_exists); }

Result<void> OpenFile::writeAll(std::span<const std::uint8_t> data) {
  // write may accept fewer bytes than asked: if 3000 of 8000 are taken, the next round starts at
  // byte 3000. EINTR with -1 means nothing was written, so the same span is tried again.
  while (!data.empty()) {
    const ssize_t n = ::write(fd(handle_), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(lastFileError("write", path_));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> OpenFile::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd(handle_), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(lastFileError("read", path_));
    return static_cast<std::size_t>(n);
  }
}

Result<void> OpenFile::truncate() {
  if (::ftruncate(fd(handle_), 0) != 0) return fail(lastFileError("truncate", path_));
  return {};
}

// Going past the end is allowed; the file grows only when something is written there.
Result<void> OpenFile::seek(std::uint64_t offset) {
  if (::lseek(fd(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fail(lastFileError("seek", path_));
  }
  return {};
}

void OpenFile::startWriteBack(std::uint64_t offset, std::uint64_t length) noexcept {
  ::sync_file_range(fd(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

Result<void> OpenFile::sync() {
  if (::fsync(fd(handle_)) != 0) return fail(lastFileError("sync", path_));
  return {};
}

Result<void> OpenFile::lockFirstByte() {
  // Zero-initialised because open-file-description locks require l_pid to be 0.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  // F_OFD_SETLK returns at once when another descriptor's lock conflicts; the waiting variant
  // would be F_OFD_SETLKW.
  if (::fcntl(fd(handle_), F_OFD_SETLK, &range) != 0) return fail(systemError(lastErrorCode()));
  return {};
}

Result<void> OpenFile::setPermission(unsigned permission) {
  if (::fchmod(fd(handle_), static_cast<mode_t>(permission)) != 0) {
    return fail(lastFileError("chmod", path_));
  }
  return {};
}

Result<std::optional<Plain>> openPlain(const std::filesystem::path& path, OpenMode mode) {
  // The 0644 matters only when openFlags added O_CREAT, and the creation mask applies to it.
  Handle handle(::open(path.c_str(), openFlags(mode), 0644));
  // ELOOP: a symbolic link; EISDIR: a directory opened for writing or creation; ENXIO: a pipe
  // without a reader or a device without its driver.
  if (!handle && (errno == ELOOP || errno == EISDIR || errno == ENXIO)) {
    return std::optional<Plain>();
  }
  if (!handle) return fail(lastFileError("open", path));
  struct stat st {};
  if (::fstat(fd(handle), &st) != 0) return fail(lastFileError("open", path));
  // Some entries open without an error, such as a directory or a pipe opened for reading with
  // O_NONBLOCK, so the type is tested again here. The Handle closes the descriptor on return.
  if (!S_ISREG(st.st_mode)) return std::optional<Plain>();
  // Offset 0 and length 0 cover the whole file. This is only a read-ahead hint, so its result is
  // ignored.
  if (mode.sequential) ::posix_fadvise(fd(handle), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::optional<Plain>(Plain{OpenFile(std::move(handle), path),
                                    static_cast<std::uint64_t>(st.st_size),
                                    static_cast<std::uint64_t>(st.st_nlink)});
}

Result<OpenFile> createNew(const std::filesystem::path& path, NewMode mode) {
  // O_EXCL with O_CREAT fails for a name that exists in whatever form, a dangling link included.
  // What opens is therefore a new regular file, and no fstat check or O_NONBLOCK is needed.
  Handle handle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode.permission)));
  if (!handle) return fail(lastFileError("open", path));
  return OpenFile(std::move(handle), path);
}

EntryInfo examine(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // EntryInfo{} means Missing. Other failures of lstat give Other, so a name that could not be
    // examined is not taken for a free one.
    return errno == ENOENT ? EntryInfo{} : EntryInfo{Entry::Other, 0};
  }
  if (!S_ISREG(st.st_mode)) return {Entry::Other, 0};
  return {Entry::Regular, static_cast<std::uint64_t>(st.st_size),
          static_cast<std::uint64_t>(st.st_nlink)};
}

Result<void> syncDirectory(const std::filesystem::path& dir) {
  // O_DIRECTORY makes the open fail when `dir` is something other than a directory.
  Handle handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle) return fail(lastFileError("open", dir));
  OpenFile open(std::move(handle), dir);
  if (auto synced = open.sync(); !synced) return synced;
  return {};
}

Result<void> renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::string& f = from.native();
  const std::string& t = to.native();
  // c_str() would end at the first NUL, so a name such as "a", NUL, "b" would silently rename "a"
  // instead.
  if (f.find('\0') != std::string::npos || t.find('\0') != std::string::npos) {
    return fail(systemError(EINVAL));
  }
  if (::rename(f.c_str(), t.c_str()) != 0) {
    return fail(platform::posixError(errno, "rename", platform::fromPath(from) + " " +
                                                          platform::fromPath(to)));
  }
  return {};
}

}  // namespace sk::updater::internal
