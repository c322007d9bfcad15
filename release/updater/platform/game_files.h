#pragma once
// File access of the install transaction and of file verification (game_files_posix.cpp,
// game_files_windows.cpp): new game files written and flushed chunk by chunk, installed files read
// back in pieces, and directory entries made durable.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace sk::updater::internal {

// A file created new for writing (it must not exist yet; a link in its place is not followed).
// `executable` marks the game program runnable where the file system keeps such a mark.
class NewFile {
 public:
  static Result<NewFile> create(const std::filesystem::path& path, bool executable = false);
  NewFile(NewFile&&) noexcept;
  NewFile& operator=(NewFile&&) noexcept;
  ~NewFile();  // closes without flushing when close() was not called

  Result<void> write(std::span<const std::uint8_t> data);
  // Flushes the content to stable storage.
  Result<void> sync();
  // The error of the close, if any. Later calls do nothing.
  Result<void> close();

 private:
  struct Handle;
  explicit NewFile(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// An existing file opened for reading. On Windows it shares reading, writing and deletion, so
// a check never makes another program's replacement of the file fail. Only a plain file is
// opened: a symbolic link or other reparse point is not followed, and a directory, device or
// pipe is not opened and does not block: for those open() gives no file (std::nullopt).
class InputFile {
 public:
  static Result<std::optional<InputFile>> open(const std::filesystem::path& path);
  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  ~InputFile();

  // Up to buffer.size() bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);

 private:
  struct Handle;
  explicit InputFile(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Makes the entries of directory `dir` (names created or renamed in it) durable. Windows file
// systems journal their directory entries: nothing to do there.
Result<void> syncDirectory(const std::filesystem::path& dir);

}  // namespace sk::updater::internal
