#pragma once
// What the files of the JSON decoder share: the syntax check that large input passes before the
// parser sees it (json_syntax.cpp, used by parse in json_decode.cpp).
#include <optional>
#include <string>
#include <string_view>

namespace sk::json {

// Checks the syntax of the first JSON value of `text` (and, when `whole`, that only white space
// follows it). Returns the error ("json: syntax error at byte N: <what>"), or nothing when the
// value is well formed or nested deeper than the decoder's limit (the decoder stops such input
// by itself). Allocates only its nesting stack.
std::optional<std::string> syntaxError(std::string_view text, bool whole);

}  // namespace sk::json
