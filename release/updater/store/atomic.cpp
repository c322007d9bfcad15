// The portable half of atomic writes; the file system calls are in atomic_<os>.cpp.
#include "release/updater/store/atomic.h"

#include <mutex>
#include <random>

#include "release/updater/platform/atomic_files.h"
#include "release/updater/platform/platform.h"

namespace sk::updater {

UpdateLock::UpdateLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
UpdateLock::UpdateLock(UpdateLock&&) noexcept = default;
UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
  release();
  handle_ = std::move(other.handle_);
  return *this;
}
UpdateLock::~UpdateLock() { release(); }
void UpdateLock::release() {
  if (handle_) closeLockHandle(*handle_);
  handle_.reset();
}

std::string randomDigits() {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard guard(mutex);
  return std::to_string(engine() % 10'000'000'000ULL);
}

Result<void> atomicWrite(std::string_view path, std::span<const std::uint8_t> data,
                         unsigned permission) {
  return atomicWriteContext(Context(), path, data, permission);
}

Result<void> atomicWriteContext(const Context& context, std::string_view path,
                                std::span<const std::uint8_t> data, unsigned permission) {
  if (auto e = context.err()) return fail(*e);
  const auto target = platform::toPath(path);
  const auto dir = target.parent_path();
  if (!dir.empty()) {
    if (auto made = platform::createDirectories(platform::fromPath(dir)); !made) {
      return fail(made.error());
    }
  }
  auto temp = createTempFile(dir);
  if (!temp) return fail(temp.error());
  // From here the temporary file goes on every way out; after the rename there is nothing.
  struct Remove {
    std::string path;
    ~Remove() { removeFileQuietly(path); }
  } cleanup{temp->path};

  auto written = writeFlushClose(*temp, data, permission);
  if (!written) return fail(written.error());
  if (auto e = context.err()) return fail(*e);
  return replace(temp->path, path);
}

}  // namespace sk::updater
