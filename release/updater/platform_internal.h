#pragma once
// Shared by the updater's platform files (*_posix.cpp, *_windows.cpp): platform failures as
// System errors with the system's own text, alone or as "<op> <path>: <text>".
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace sk::platform {

// startDetached's first step on both platforms: the system takes each text up to its first NUL
// character, so a program, argument or directory holding one would run something other than
// what was asked: "start <program>: argument <n> holds a NUL character" (or "... the program
// path ..." / "... the working directory ...").
Result<void> refuseNul(std::string_view program, const std::vector<std::string>& args,
                       std::string_view workdir);

// POSIX build: errno values (defined in platform_posix.cpp).
Error posixError(int code);
Error posixError(int code, std::string_view op, std::string_view path);

// Windows build: Win32 codes from GetLastError, with FormatMessage's text (defined in
// platform_windows.cpp).
std::string windowsMessage(unsigned long code);
Error windowsError(unsigned long code);
Error windowsError(unsigned long code, std::string_view op, std::string_view path);

// Windows build: UTF-8 <-> the system's UTF-16.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace sk::platform
