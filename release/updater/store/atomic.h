#pragma once
// The update lock and atomic replacement: at most one transaction per installation root, and
// every published file either old or complete, never half written, even across a power cut.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"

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

// Takes the update lock of `root` (a byte-range lock on byte 0 of <root>/update.lock, which is
// created if missing and never deleted). Never waits: when another process or another
// operation of this process holds it, fails at once with "another update is active: " and
// the system's message, wrapping the system error.
Result<UpdateLock> lock(std::string_view root);

// How far a replacement got: Renamed once the target holds the new data, even when the flush of
// its directory that follows then failed (the rename may then not survive a power cut, but
// every reader sees the new data).
enum class Replaced { No, Renamed };

// Replaces `path` by `data` through a temporary ".write-<digits>" file in the same directory,
// flushed to stable storage before the rename. A context cancelled before the write or before
// the rename returns its error and leaves the target untouched; the temporary file is removed
// on every way out. `replaced`, when given, tells whether the rename happened, whatever is
// returned.
Result<void> atomicWriteContext(const Context& context, std::string_view path,
                                std::span<const std::uint8_t> data, unsigned permission = 0644,
                                Replaced* replaced = nullptr);
Result<void> atomicWrite(std::string_view path, std::span<const std::uint8_t> data,
                         unsigned permission = 0644);
inline Result<void> atomicWrite(std::string_view path, std::string_view data,
                                unsigned permission = 0644) {
  return atomicWrite(path, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()},
                     permission);
}

// Renames `from` onto `to`, replacing it, durably: the rename has reached the disk when this
// returns. On Windows a target held open by another program is retried for up to 500 ms.
// `replaced`, when given, tells whether the rename happened, whatever is returned.
Result<void> replace(std::string_view from, std::string_view to, Replaced* replaced = nullptr);

// Random decimal digits for temporary and version directory names.
std::string randomDigits();

}  // namespace sk::updater
