/*
 * Takes the updater's lock and does the steps of an atomic file write with POSIX calls. The lock
 * lives as long as its open descriptor, which closeLockHandle closes. For a write, createTempFile
 * opens a new file, writeFlushClose fills it and forces it to disk, and replace renames it over
 * the target; the flush has to come before the rename, or a crash could leave the new name on
 * incomplete data.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "release/updater/platform/atomic_files.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/system_error.h"
#include "release/updater/state.h"
#include "release/updater/failures.h"

namespace sk::updater {

using platform::posixError;

// Closing the descriptor gives up the lock. The value is reset to -1, so a second call does
// nothing.
void closeLockHandle(UpdateLock::Handle& handle) {
  if (handle.value >= 0) ::close(static_cast<int>(handle.value));
  handle.value = -1;
}

namespace {

Error notPlainLockFile(const std::string& file, int code) {
  return Error::system(std::error_code(code, std::generic_category()),
                       "lock file is not a regular file: " + file);
}

}  // namespace

Result<UpdateLock> lock(std::string_view root) {
  if (auto made = platform::createDirectories(root); !made) return fail(made.error());
  const std::string file = platform::fromPath(platform::toPath(root) / layout::kLock);
  // Never through a link (its target could be anywhere); O_NONBLOCK keeps a pipe in the lock
  // file's place from blocking the open. Only a plain file is accepted.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  // O_NOFOLLOW makes open fail with ELOOP on a symbolic link, and a directory opened for writing
  // gives EISDIR.
  if (fd < 0 && (errno == ELOOP || errno == EISDIR)) return fail(notPlainLockFile(file, errno));
  if (fd < 0) return fail(posixError(errno, "open", file));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(notPlainLockFile(file, EINVAL));
  }
  // An open-file-description lock belongs to this descriptor, so a second lock taken in this
  // process through another descriptor is refused too, as on Windows.
  struct flock range {};
  // The lock covers the first byte, which may be locked even while the file is empty. The zeroed
  // struct matters too: F_OFD_SETLK requires l_pid to be 0.
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
    // Saved first, because close may overwrite errno.
    const int code = errno;
    ::close(fd);
    return fail(Error::wrap(std::string(failures::kAnotherUpdateActive) + ": ", posixError(code)));
  }
  auto handle = std::make_unique<UpdateLock::Handle>();
  handle->value = fd;
  return UpdateLock(std::move(handle));
}

// O_EXCL makes an existing name fail with EEXIST instead of being opened, and a new name is then
// drawn. Other errors end the loop at once, as does a collision at attempt 10000. The file starts
// as 0600; writeFlushClose sets its final permission.
Result<TempFile> createTempFile(const std::filesystem::path& dir) {
  for (int attempt = 0;; ++attempt) {
    const auto name = std::string(layout::kWritePrefix) + randomDigits();
    const std::string path = platform::fromPath(dir.empty() ? platform::toPath(name) : dir / name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return TempFile{path, fd};
    if (errno != EEXIST || attempt >= 10000) return fail(posixError(errno, "open", path));
  }
}

// Takes over the descriptor and closes it whatever happens, keeping the first error. After a
// failure the file stays on disk for the caller to remove.
Result<void> writeFlushClose(TempFile& file, std::span<const std::uint8_t> data,
                             unsigned permission) {
  const int fd = static_cast<int>(file.handle);
  file.handle = -1;
  std::optional<Error> first;
  if (::fchmod(fd, static_cast<mode_t>(permission)) != 0) first = posixError(errno, "chmod", file.path);
  std::size_t done = 0;
  while (!first && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      first = posixError(errno, "write", file.path);
    } else {
      // write may take less than asked: if 4096 of 10000 bytes went out, the next round starts at
      // 4096 with 5904 left.
      done += static_cast<std::size_t>(n);
    }
  }
  if (!first && ::fsync(fd) != 0) first = posixError(errno, "sync", file.path);
  if (::close(fd) != 0 && !first) first = posixError(errno, "close", file.path);
  if (first) return fail(*first);
  return {};
}

void removeFileQuietly(const std::string& path) { ::unlink(path.c_str()); }

Result<void> replace(std::string_view from, std::string_view to) {
  const std::string f(from), t(to);
  // c_str() ends at the first NUL, so such a name would make rename act on a different, shorter
  // path.
  if (f.find('\0') != std::string::npos || t.find('\0') != std::string::npos) {
    return fail(posixError(EINVAL));
  }
  if (::rename(f.c_str(), t.c_str()) != 0) {
    return fail(posixError(errno, "rename", f + " " + t));
  }
  // The rename is durable only once the directory itself is on disk.
  auto dir = platform::toPath(t).parent_path();
  const std::string d = dir.empty() ? "." : platform::fromPath(dir);
  const int dfd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here on the target is already replaced, so an error means only that the rename may not
  // survive a crash.
  if (dfd < 0) return fail(posixError(errno, "open", d));
  const int rc = ::fsync(dfd);
  const int code = errno;
  ::close(dfd);
  if (rc != 0) return fail(posixError(code, "sync", d));
  return {};
}

}  // namespace sk::updater
