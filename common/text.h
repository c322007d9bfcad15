#pragma once
// Text helpers shared by every subsystem: quoting for messages, hexadecimal, and the
// UTF-8/UTF-16 conversion used at the Windows boundary.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// The text in double quotes with backslash escapes for quotes, backslashes and
// non-printable characters (\n, \t, \u0085, ...); bytes that are not UTF-8 become \x...
std::string quote(std::string_view text);

// Lowercase hexadecimal digits of the bytes.
std::string hexEncode(std::span<const std::uint8_t> bytes);
// Decodes hexadecimal digits of either case; empty on odd length or a non-digit.
std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view text);

// Decodes one UTF-8 sequence at text[i]; returns the code point and its length, or
// nullopt when the bytes there are not well-formed UTF-8 (overlong, surrogate, truncated).
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> decodeUtf8(std::string_view text, std::size_t i);
void appendUtf8(std::string& out, char32_t cp);

// UTF-8 to UTF-16; ill-formed bytes become U+FFFD.
std::u16string utf8To16(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16To8(std::u16string_view text);

// The text with every well-formed code point replaced by map(code point); ill-formed bytes are
// kept as they are. One character to one character: the simple case mappings.
std::string mapCodePoints(std::string_view text, char32_t (*map)(char32_t));

// ASCII lower case (other bytes unchanged).
std::string asciiLower(std::string_view text);
// Unicode simple lower case of every code point (ill-formed bytes kept as they are).
std::string unicodeLower(std::string_view text);

}  // namespace sk

namespace sk {

// Standard Base64 (RFC 4648 alphabet) with '=' padding.
std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict decoding: padding required, no white space, unused bits must be zero.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace sk
