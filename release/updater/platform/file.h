#pragma once
// The updater's file layer (file.cpp, file_posix.cpp, file_windows.cpp): owned system handles,
// failures as errors naming the operation and the path, and files opened without following
// links. A symbolic link or other reparse point in the place of a file is never read through
// or written through; a directory, a device or a pipe is not opened as a file and never blocks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace sk::updater::internal {

// An open file descriptor natively, an open HANDLE on Windows: closed exactly once, by close()
// or by the destructor.
class Handle {
 public:
  static constexpr std::intptr_t kNone = -1;

  Handle() noexcept = default;
  explicit Handle(std::intptr_t value) noexcept : value_(value) {}
  Handle(Handle&& other) noexcept : value_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      static_cast<void>(close());
      value_ = other.release();
    }
    return *this;
  }
  ~Handle() { static_cast<void>(close()); }

  explicit operator bool() const noexcept { return value_ != kNone; }
  std::intptr_t get() const noexcept { return value_; }
  std::intptr_t release() noexcept { return std::exchange(value_, kNone); }
  // Closes the handle: 0, or the system's code when the close failed. Later calls return 0.
  unsigned long close() noexcept;

 private:
  std::intptr_t value_ = kNone;
};

// The calling thread's last system error: errno natively, GetLastError() on Windows.
unsigned long lastErrorCode() noexcept;
// A system failure with the system's own text, alone or as "<op> <path>: <text>".
Error systemError(unsigned long code);
Error fileError(unsigned long code, std::string_view op, const std::filesystem::path& path);
// fileError with the calling thread's last system error.
Error lastFileError(std::string_view op, const std::filesystem::path& path);

// Why a file is refused: its entry is not a plain file (the system's "invalid argument"
// natively, "the file cannot be accessed" on Windows), or it has other hard links ("too many
// links").
enum class Refusal { NotPlain, OtherLinks };
std::error_code refusalCode(Refusal why);
// "open <path>: <the system's text>" for NotPlain, "open <path>: the file has other links".
Error refusedFile(Refusal why, const std::filesystem::path& path);

// An open file and the name it was opened by, which its errors name.
class OpenFile {
 public:
  OpenFile(Handle handle, std::filesystem::path path)
      : handle_(std::move(handle)), path_(std::move(path)) {}

  const Handle& handle() const noexcept { return handle_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Writes every byte, going on after short and interrupted writes.
  Result<void> writeAll(std::span<const std::uint8_t> data);
  // Up to buffer.size() bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);
  // Everything from the current position to the end; `expected` sizes the first buffer.
  Result<std::vector<std::uint8_t>> readToEnd(std::size_t expected = 0);
  // Truncates to empty.
  Result<void> truncate();
  Result<void> seek(std::uint64_t offset);
  // Asks the system to start writing `length` bytes from `offset` back to the disk without
  // waiting (0 length: to the end), so that a later sync has less to wait for. Natively only;
  // nothing on Windows.
  void startWriteBack(std::uint64_t offset, std::uint64_t length) noexcept;
  // Flushes the content to stable storage.
  Result<void> sync();
  // Takes an exclusive byte-range lock on the first byte without waiting: an open-file-
  // description lock natively, so a second lock through another descriptor of the same process
  // is refused too, as on Windows. The system error, without op or path, when it is held.
  Result<void> lockFirstByte();
  // Gives the file `permission` (POSIX bits). On Windows only owner write counts: without it
  // the file is marked read-only.
  Result<void> setPermission(unsigned permission);
  // "close <path>" when the close failed. Later calls do nothing.
  Result<void> close();

 private:
  Handle handle_;
  std::filesystem::path path_;
};

enum class Access {
  Read,
  Write,
  ReadWrite,
  Sync,  // opened only to flush it: read-only natively, for writing on Windows
};

// How openPlain opens an existing entry.
struct OpenMode {
  Access access = Access::Read;
  bool create = false;       // create a missing file (permission 0644)
  bool shareDelete = true;   // Windows: others may delete or rename it while it is open
  bool sequential = false;   // it is read front to back
};

// What openPlain opened: the file, and its size and hard links (this name included).
struct Plain {
  OpenFile file;
  std::uint64_t size = 0;
  std::uint64_t links = 0;
};

// Opens the entry `path` itself, never what a link leads to. std::nullopt when the entry is not
// a plain file (a link, a directory, a device, a pipe); an error when it could not be opened.
// Windows shares reading and writing always, deletion as `mode` says.
Result<std::optional<Plain>> openPlain(const std::filesystem::path& path, OpenMode mode);

// How createNew makes a file.
struct NewMode {
  unsigned permission = 0644;  // POSIX bits, the creation mask applies
  bool shareRead = true;       // Windows: others may read it while it is open
  bool sequential = false;     // it is written front to back
};

// Creates `path` for writing; it must not exist (a link in its place is not followed): when the
// name is taken, "open <path>: <text>" for which nameTaken holds.
Result<OpenFile> createNew(const std::filesystem::path& path, NewMode mode);
bool nameTaken(const Error& error);

// What is at `path`, examined without following a link.
enum class Entry { Missing, Regular, Other };
struct EntryInfo {
  Entry type = Entry::Missing;
  std::uint64_t size = 0;   // for Regular
  std::uint64_t links = 0;  // for Regular: its hard links, this name included
};
EntryInfo examine(const std::filesystem::path& path);

// The whole content of a regular file; a link, a directory or a device is refused.
Result<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& path);

// Flushes the file's data to stable storage, so that a rename of it is durable as a whole.
Result<void> flushFile(const std::filesystem::path& path);

// Makes the entries of directory `dir` (names created or renamed in it) durable. Windows file
// systems journal their directory entries: nothing to do there.
Result<void> syncDirectory(const std::filesystem::path& dir);

// Renames `from` onto `to`, replacing it ("rename <from> <to>: <text>" natively, the system's
// text alone on Windows; a name holding a NUL character is refused). Windows writes the rename
// through to the disk, and retries for up to 500 ms while another program (a virus scanner, a
// reader without delete sharing) holds the target.
Result<void> renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A regular file opened for writing at an offset, created when missing.
class PartWriter {
 public:
  // Opens `path` (refusing links, and a file with another hard link: writing would change the
  // file under its other name too), truncates it to empty when `truncate` is set, and
  // positions at `offset`.
  static Result<PartWriter> open(const std::filesystem::path& path, std::uint64_t offset,
                                 bool truncate);

  Result<void> write(std::span<const std::uint8_t> data) { return file_.writeAll(data); }
  // Closes the file; the error of the close, if any. Later calls do nothing.
  Result<void> close();

 private:
  explicit PartWriter(OpenFile file) : file_(std::move(file)) {}
  OpenFile file_;
};

// A file created new for writing (it must not exist yet; a link in its place is not followed).
// `executable` marks the game program runnable where the file system keeps such a mark.
// Closed without flushing when close() was not called.
class NewFile {
 public:
  static Result<NewFile> create(const std::filesystem::path& path, bool executable = false);

  Result<void> write(std::span<const std::uint8_t> data);
  // Flushes the content to stable storage.
  Result<void> sync() { return file_.sync(); }
  // The error of the close, if any. Later calls do nothing.
  Result<void> close() { return file_.close(); }

 private:
  explicit NewFile(OpenFile file) : file_(std::move(file)) {}
  OpenFile file_;
  std::uint64_t written_ = 0;
};

// An existing file opened for reading. On Windows it shares reading, writing and deletion, so
// a check never makes another program's replacement of the file fail. Only a plain file is
// opened: a symbolic link or other reparse point is not followed, and a directory, device or
// pipe is not opened and does not block: for those open() gives no file (std::nullopt).
class InputFile {
 public:
  static Result<std::optional<InputFile>> open(const std::filesystem::path& path);

  // Up to buffer.size() bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) { return file_.read(buffer); }

 private:
  explicit InputFile(OpenFile file) : file_(std::move(file)) {}
  OpenFile file_;
};

}  // namespace sk::updater::internal
