#pragma once
// Platform failures as System errors with the system's own text, alone or as
// "<op> <path>: <text>", and the Windows build's UTF-8 <-> UTF-16 conversions. Public: the
// window and the tests report system failures through these too.
#include <string>
#include <string_view>

#include "common/error.h"

namespace sk::platform {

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
