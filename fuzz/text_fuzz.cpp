// The text helpers: hexadecimal and Base64 decode exactly what their encoders write (and only
// that, apart from the case of hex digits), UTF-8 <-> UTF-16 keep every well-formed text and
// replace what is ill-formed with U+FFFD, quoting yields printable UTF-8 in quotes, and the
// lower-case mapping is stable.
#include <algorithm>
#include <span>
#include <string>

#include "common/text.h"
#include "fuzz/fuzz_support.h"

namespace {

using sk::fuzz::check;

// The input goes through five checks that share no state, so their order does not matter. The hex
// and Base64 checks use it twice, as bytes to encode and as text to decode. The UTF check reads it
// as UTF-8 and then as UTF-16 code units. Where well-formedness matters, wellFormedUtf8 is the
// common yardstick, and it rests on sk::decodeUtf8.
bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Steps from one code point to the next by its decoded length and stops at the first that fails;
// empty text counts as well-formed.
bool wellFormedUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = sk::decodeUtf8(s, i);
    if (!cp) return false;
    i += cp->length;
  }
  return true;
}

void hex(std::string_view input, std::span<const std::uint8_t> bytes) {
  const auto encoded = sk::hexEncode(bytes);
  check(encoded.size() == 2 * bytes.size(), "hex: two digits per byte");
  const auto back = sk::hexDecode(encoded);
  check(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()),
        "hex: decode(encode(b)) == b");

  const auto decoded = sk::hexDecode(input);
  // Empty input has an even length and no wrong digit, so it must decode; "abc" fails on length
  // and "0g" on its digit.
  bool digits = input.size() % 2 == 0;
  for (char c : input) digits = digits && isHexDigit(c);
  check(decoded.has_value() == digits, "hex: decodes exactly an even count of hex digits");
  // The encoder writes lower case, so "AB" comes back as "ab" and the input is lowered before
  // comparing.
  if (decoded) check(sk::hexEncode(*decoded) == sk::asciiLower(input), "hex: re-encodes to the input");
}

void base64(std::string_view input, std::span<const std::uint8_t> bytes) {
  const auto encoded = sk::base64Encode(bytes);
  // Integer division rounds up to whole groups of three: 1 byte gives 4 characters, 3 give 4, and
  // 4 give 8.
  check(encoded.size() == (bytes.size() + 2) / 3 * 4, "base64: padded length");
  const auto back = sk::base64Decode(encoded);
  check(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()),
        "base64: decode(encode(b)) == b");
  // Strict decoding: one text for one byte string, so whatever decodes re-encodes to itself.
  if (const auto decoded = sk::base64Decode(input)) {
    // "QQ==" is the one text for the byte 0x41; "QR==" differs only in unused bits and would
    // re-encode as "QQ==", so it must be refused.
    check(sk::base64Encode(*decoded) == input, "base64: only the canonical text decodes", input);
  }
}

void utf(std::string_view input) {
  const auto wide = sk::utf8To16(input);
  const auto narrow = sk::utf16To8(wide);
  check(wellFormedUtf8(narrow), "utf: UTF-16 -> UTF-8 gives well-formed UTF-8");
  // Works both ways: well-formed text must come back unchanged, and ill-formed text must not.
  check((narrow == input) == wellFormedUtf8(input), "utf: a round trip keeps exactly the well-formed texts");
  check(sk::utf8To16(narrow) == wide, "utf: UTF-16 from UTF-8 has no unpaired surrogate");

  // The input as UTF-16 code units: unpaired surrogates become U+FFFD, the rest survives.
  std::u16string units(input.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Low byte first: 0x41 0xd8 becomes 0xd841. An odd last byte is left out, and the unsigned
    // casts keep bytes above 0x7f from sign-extending.
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(input[2 * i]) |
                                     static_cast<unsigned char>(input[2 * i + 1]) << 8);
  }
  std::u16string expected = units;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char16_t u = expected[i];
    if (u >= 0xd800 && u <= 0xdbff && i + 1 < expected.size() && expected[i + 1] >= 0xdc00 &&
        expected[i + 1] <= 0xdfff) {
      // Steps over the low half of a pair, which would otherwise be taken for unpaired on the next
      // turn. In d800 d800 dc00 only the first unit is replaced.
      ++i;
    } else if (u >= 0xd800 && u <= 0xdfff) {
      expected[i] = 0xfffd;
    }
  }
  const auto utf8 = sk::utf16To8(units);
  check(wellFormedUtf8(utf8), "utf: UTF-16 input gives well-formed UTF-8");
  check(sk::utf8To16(utf8) == expected, "utf: UTF-16 round trip with unpaired surrogates replaced");
}

void quoting(std::string_view input) {
  const auto quoted = sk::quote(input);
  check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "quote: in quotes");
  check(wellFormedUtf8(quoted), "quote: well-formed UTF-8");
  // Leaves out the outer quotes, so quoted[i - 1] always exists.
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    const auto c = static_cast<unsigned char>(quoted[i]);
    check(c >= 0x20 && c != 0x7f, "quote: no control character", quoted);
    if (c == '"') check(quoted[i - 1] == '\\', "quote: inner quotes escaped", quoted);
  }
}

void lower(std::string_view input) {
  const auto once = sk::unicodeLower(input);
  check(sk::unicodeLower(once) == once, "lower: lower case of lower case is unchanged", input);
  check(wellFormedUtf8(once) == wellFormedUtf8(input), "lower: keeps (ill-)formedness");
  const auto ascii = sk::asciiLower(input);
  // Length is checked for the ASCII mapping only, since Unicode lower case can change the UTF-8
  // length: the three-byte Kelvin sign maps to a one-byte "k".
  check(ascii.size() == input.size(), "asciiLower: same length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = sk::fuzz::text(data, size);
  const std::span<const std::uint8_t> bytes(data, size);
  hex(input, bytes);
  base64(input, bytes);
  utf(input);
  quoting(input);
  lower(input);
  return 0;
}
