#include "release/updater/store/atomic.h"

#include <mutex>
#include <random>

#include "release/updater/failures.h"
#include "release/updater/platform/file.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/tree.h"
#include "release/updater/state.h"

namespace sk::updater {

namespace fs = std::filesystem;

// The open lock file; closing it gives the lock up.
struct UpdateLock::Handle {
  internal::OpenFile file;
};

UpdateLock::UpdateLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
UpdateLock::UpdateLock(UpdateLock&&) noexcept = default;
UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
  release();
  handle_ = std::move(other.handle_);
  return *this;
}
UpdateLock::~UpdateLock() { release(); }
void UpdateLock::release() {
  handle_.reset();
}

std::string randomDigits() {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard guard(mutex);
  return std::to_string(engine() % 10'000'000'000ULL);
}

Result<UpdateLock> lock(const Layout& layout) {
  if (auto made = platform::createDirectories(layout.root()); !made) return fail(made.error());
  const fs::path file = layout.lock();
  // Never through a link (its target could be anywhere), and only a plain file. Others may
  // read and write it while it is held, but never delete it.
  auto opened = internal::openPlain(
      file, {.access = internal::Access::ReadWrite, .create = true, .shareDelete = false});
  if (!opened) return fail(opened.error());
  if (!*opened) {
    return fail(Error::system(internal::refusalCode(internal::Refusal::NotPlain),
                              "lock file is not a regular file: " + platform::fromPath(file)));
  }
  if (auto held = (*opened)->file.lockFirstByte(); !held) {
    return fail(Error::wrap(std::string(failures::kAnotherUpdateActive) + ": ", held.error()));
  }
  return UpdateLock(std::make_unique<UpdateLock::Handle>(std::move((*opened)->file)));
}

namespace {

// Creates "<dir>/.write-<digits>" exclusively, drawing another name while one is taken.
Result<internal::OpenFile> createTempFile(const fs::path& dir) {
  for (int attempt = 0;; ++attempt) {
    const fs::path name = pendingWriteName(randomDigits());
    auto made = internal::createNew(dir.empty() ? name : dir / name,
                                    {.permission = 0600, .shareRead = false});
    if (made || !internal::nameTaken(made.error()) || attempt >= 10000) return made;
  }
}

// Gives `file` its permission, writes all of `data`, flushes it to stable storage and closes
// it: closed on every way out, so that it can then be removed on Windows too.
Result<void> fill(internal::OpenFile& file, std::span<const std::uint8_t> data,
                  unsigned permission) {
  Result<void> done = file.setPermission(permission);
  if (done) done = file.writeAll(data);
  if (done) done = file.sync();
  Result<void> closed = file.close();
  return done ? closed : done;
}

}  // namespace

Result<void> atomicWrite(const fs::path& path, std::span<const std::uint8_t> data,
                         unsigned permission) {
  return atomicWriteContext(Context(), path, data, permission);
}

Result<void> atomicWriteContext(const Context& context, const fs::path& path,
                                std::span<const std::uint8_t> data, unsigned permission,
                                Replaced* replaced) {
  if (replaced != nullptr) *replaced = Replaced::No;
  if (auto e = context.err()) return fail(*e);
  const auto dir = path.parent_path();
  if (!dir.empty()) {
    if (auto made = platform::createDirectories(dir); !made) return fail(made.error());
  }
  auto temp = createTempFile(dir);
  if (!temp) return fail(temp.error());
  const fs::path tempPath = temp->path();
  // From here the temporary file goes on every way out; after the rename there is nothing.
  struct Remove {
    const fs::path& path;
    ~Remove() { internal::removeFile(path); }
  } cleanup{tempPath};

  if (auto filled = fill(*temp, data, permission); !filled) return filled;
  if (auto e = context.err()) return fail(*e);
  return replace(tempPath, path, replaced);
}

Result<void> replace(const fs::path& from, const fs::path& to, Replaced* replaced) {
  if (replaced != nullptr) *replaced = Replaced::No;
  if (auto renamed = internal::renameReplacing(from, to); !renamed) return renamed;
  if (replaced != nullptr) *replaced = Replaced::Renamed;
  // The rename is durable only once the directory itself is on disk.
  const fs::path dir = to.parent_path();
  return internal::syncDirectory(dir.empty() ? fs::path(".") : dir);
}

}  // namespace sk::updater
