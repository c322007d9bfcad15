#pragma once
// Shared by platform.cpp and the two halves of the platform layer.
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

}  // namespace sk::platform
