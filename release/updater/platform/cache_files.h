#pragma once
// File access of the chunk cache (cache_files_posix.cpp, cache_files_windows.cpp). Cache and partial files
// are opened without following links: a symbolic link or other reparse point planted in the
// cache directory is never read through or written through.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"

namespace sk::updater::internal {

// The whole content of a regular file; a link, a directory or a device is refused.
Result<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& path);

// What is at `path`, examined without following a link.
enum class Entry { Missing, Regular, Other };
struct EntryInfo {
  Entry type = Entry::Missing;
  std::uint64_t size = 0;   // for Regular
  std::uint64_t links = 0;  // for Regular: its hard links, this name included
};
EntryInfo examine(const std::filesystem::path& path);

// A regular file opened for writing at an offset, created when missing.
class PartWriter {
 public:
  // Opens `path` (refusing links, and a file with another hard link: writing would change the
  // file under its other name too), truncates it to empty when `truncate` is set, and
  // positions at `offset`.
  static Result<PartWriter> open(const std::filesystem::path& path, std::uint64_t offset,
                                 bool truncate);
  PartWriter(PartWriter&&) noexcept;
  PartWriter& operator=(PartWriter&&) noexcept;
  ~PartWriter();

  Result<void> write(std::span<const std::uint8_t> data);
  // Closes the file; the error of the close, if any. Later calls do nothing.
  Result<void> close();

 private:
  struct Handle;
  explicit PartWriter(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Flushes the file's data to stable storage, so that a rename of it is durable as a whole.
Result<void> flushFile(const std::filesystem::path& path);

}  // namespace sk::updater::internal
