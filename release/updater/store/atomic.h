#pragma once
// The update lock and atomic replacement: at most one transaction per installation root, and
// every published file either old or complete, never half written, even across a power cut.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "release/updater/root/layout.h"

namespace sk::updater {

// Holds the update lock of one root; release() (or destruction) gives it up.
class [[nodiscard]] UpdateLock {
 public:
  struct Handle;
  explicit UpdateLock(std::unique_ptr<Handle> handle);
  UpdateLock(UpdateLock&&) noexcept;
  UpdateLock& operator=(UpdateLock&&) noexcept;
  ~UpdateLock();
  void release();

 private:
  std::unique_ptr<Handle> handle_;
};

// Takes the update lock of the root (a byte-range lock on byte 0 of its update.lock, which is
// created with the root if missing and never deleted). Never waits: when another process or
// another operation of this process holds it, fails at once with "another update is active: "
// and the system's message, wrapping the system error.
Result<UpdateLock> lock(const Layout& layout);

// How far a replacement got: Renamed once the target holds the new data, even when the flush of
// its directory that follows then failed (the rename may then not survive a power cut, but
// every reader sees the new data).
enum class Replaced { No, Renamed };

// Replaces `path` by `data` through a temporary ".write-<digits>" file in the same directory,
// flushed to stable storage before the rename. A context cancelled before the write or before
// the rename returns its error and leaves the target untouched; the temporary file is removed
// on every way out. `replaced`, when given, tells whether the rename happened, whatever is
// returned.
Result<void> atomicWriteContext(const Context& context, const std::filesystem::path& path,
                                std::span<const std::uint8_t> data, unsigned permission = 0644,
                                Replaced* replaced = nullptr);
Result<void> atomicWrite(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                         unsigned permission = 0644);
inline Result<void> atomicWrite(const std::filesystem::path& path, std::string_view data,
                                unsigned permission = 0644) {
  return atomicWrite(path, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()},
                     permission);
}

// Renames `from` onto `to`, replacing it, durably: the rename has reached the disk when this
// returns. On Windows a target held open by another program is retried for up to 500 ms.
// `replaced`, when given, tells whether the rename happened, whatever is returned.
Result<void> replace(const std::filesystem::path& from, const std::filesystem::path& to,
                     Replaced* replaced = nullptr);

// Random decimal digits for temporary and version directory names.
std::string randomDigits();

}  // namespace sk::updater
