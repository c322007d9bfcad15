#pragma once
// Upper-casing of the texts the window draws in capitals. Portable, so that layout (which
// measures these texts) and painting (which draws them) agree on every build.
#include <string>
#include <string_view>

namespace sk::launcher {

// Every code point replaced by its simple upper-case mapping (one code point to one; a code
// point without an upper-case form stays). Ill-formed UTF-8 bytes are kept as they are.
std::string upperCase(std::string_view text);

}  // namespace sk::launcher
