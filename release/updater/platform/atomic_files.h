#pragma once
// Platform halves of the lock and of atomic writes.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/error.h"
#include "release/updater/store/atomic.h"

namespace sk::updater {

// The open lock file: a file descriptor, or a Windows HANDLE.
struct UpdateLock::Handle {
  std::intptr_t value = -1;
};
void closeLockHandle(UpdateLock::Handle& handle);

struct TempFile {
  std::string path;
  std::intptr_t handle = -1;  // a file descriptor, or a Windows HANDLE
};

// Creates "<dir>/.write-<digits>" exclusively, retrying on a name collision.
Result<TempFile> createTempFile(const std::filesystem::path& dir);
// Sets the permission, writes everything, flushes to stable storage, closes.
Result<void> writeFlushClose(TempFile& file, std::span<const std::uint8_t> data, unsigned permission);
void removeFileQuietly(const std::string& path);

}  // namespace sk::updater
