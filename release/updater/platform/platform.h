#pragma once
// The platform layer: one header, platform_posix.cpp natively and platform_windows.cpp in the
// Windows build. Paths are UTF-8 strings inside the system; the Windows side converts them to
// UTF-16 at the system interface. Errors are System errors with the platform's own text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace sk::platform {

// UTF-8 text <-> std::filesystem::path, the same on both platforms.
std::filesystem::path toPath(std::string_view utf8);
std::string fromPath(const std::filesystem::path& path);

// The environment variable's value, or empty when unset.
std::string getEnv(std::string_view name);

// The per-user cache folder: the local application-data known folder on Windows,
// XDG_CACHE_HOME or ~/.cache natively. Empty when it cannot be determined.
std::string userCacheDir();

// The full path of the running program's own executable.
Result<std::string> selfPath();

// Creates the directory and any missing parents; "mkdir <path>: <system text>" on failure,
// <path> the directory that could not be made.
Result<void> createDirectories(const std::filesystem::path& path);

// Creates one directory whose parent exists: true when made, false when the name is taken.
Result<bool> createDirectory(const std::filesystem::path& path);

// The absolute form of a path against the current directory, as text.
Result<std::string> absolutePath(const std::filesystem::path& path);

// Reads a whole file. Failures read "open <path>: <system text>" (or "read ...").
// On Windows the file is opened with read, write and delete sharing, so a reader never makes
// another process's replacement of the file fail.
Result<std::string> readFile(const std::filesystem::path& path);

// The bytes the calling user may still write on the volume that holds `path` (an existing
// directory): statvfs natively, GetDiskFreeSpaceExW on Windows. Failures read
// "statvfs <path>: <system text>" (or "GetDiskFreeSpaceEx ...").
Result<std::uint64_t> freeSpace(const std::filesystem::path& path);

// True for the platform's "file or directory not found" anywhere in the chain.
bool isNotFound(const Error& error);

// Starts `program` with `args` in `workdir` without waiting for it, its standard streams on
// the null device and the environment inherited. The command line is built with the
// platform's standard quoting. A NUL character in any of the texts is refused, never cut off.
Result<void> startDetached(std::string_view program, const std::vector<std::string>& args,
                           std::string_view workdir);

// The command line startDetached passes on Windows: each argument quoted by the rules the
// C runtime's parser undoes (exposed for tests; used natively only by tests).
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace sk::platform
