// The publisher's file system calls on POSIX: flushing a directory, and key files, created
// exclusively unless they are to be replaced.
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "release/updater/platform/platform.h"
#include "release/updater/store/atomic.h"
#include "tools/publish/publish_internal.h"

namespace sk::publish {
namespace {

// Call this straight after the failing call. errno is copied first because building the message
// may change it.
Error systemError(std::string_view what, const std::filesystem::path& path) {
  const int e = errno;
  return Error::system(std::error_code(e, std::generic_category()),
                       std::string(what) + " " + path.string() + ": " + std::strerror(e));
}

// Owns one descriptor and closes it on every way out; a negative value means there is nothing to
// close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// write may take only part of the bytes: if it takes 60 of 100, the next call starts at byte 60.
// On false, errno still holds the cause for systemError.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Flushing a file does not by itself make its directory entry durable; this does that for files
// just created or renamed in dir.
Result<void> syncDirectory(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(systemError("open", dir));
  if (::fsync(fd.get()) != 0) return fail(systemError("sync", dir));
  return {};
}

Result<void> writeKeyFile(const std::filesystem::path& path, const SecretKey& key, bool force) {
  const std::string text = keyFileText(key);
  if (!force) {
    // O_EXCL: an existing key is never overwritten by accident.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) {
        return fail("key file " + quote(path.string()) + " already exists (use --force to replace it)");
      }
      return fail(systemError("create", path));
    }
    if (!writeAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
      // The error is built before unlink, which could change errno. Removing the file cannot hit
      // an older key, since O_EXCL proved that this call created it.
      Error e = systemError("write", path);
      ::unlink(path.c_str());
      return fail(e);
    }
    // A bare file name has an empty parent path, which open would refuse, so the current directory
    // is named instead.
    const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    return syncDirectory(dir);
  }
  return updater::atomicWrite(platform::fromPath(path), text, 0600);
}

}  // namespace sk::publish
