#pragma once
// Upper-casing of the texts the window draws in capitals. Portable, so that layout (which
// measures these texts) and painting (which draws them) agree on every build.
#include <string>
#include <string_view>

namespace sk::launcher {

// Every code point replaced by its simple upper-case mapping (one code point to one; a code
// point without an upper-case form stays). Ill-formed UTF-8 bytes are kept as they are.
std::string upperCase(std::string_view text);

// A command's label as the window draws it in capitals: the words upper-cased, the version the
// label ends with (`version`, when it does) kept in its own case, and U+2026 spelt as three
// full stops, which stay apart at small sizes where the font's one-character ellipsis blurs.
std::string drawnLabel(std::string_view label, std::string_view version = {});

}  // namespace sk::launcher
