/*
 * Converts text between encodings and printable forms, one code point or byte group at a time,
 * with no state kept between calls. decodeUtf8 is the strict gate: quote, utf8To16 and
 * mapCodePoints loop over it, moving on by the decoded length, or by one byte when it refuses, so
 * they finish on any input and differ in what they emit for a bad byte. appendUtf8 is the way back
 * for utf16To8 and mapCodePoints. The hexadecimal and Base64 decoders instead refuse the whole
 * input for one bad character.
 */
#include "common/text.h"

#include <array>


namespace sk {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7f) return false;
  if (cp >= 0x80 && cp <= 0x9f) return false;  // C1 controls
  if (cp == 0xad) return false;                 // soft hyphen
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xfeff) return false;
  if (cp >= 0xe000 && cp <= 0xf8ff) return false;  // private use
  // The mask ignores bit 0 and the plane, so this catches the last two code points of every plane:
  // 0xfffe and 0xffff, 0x1fffe and 0x1ffff.
  if ((cp & 0xfffe) == 0xfffe) return false;        // non-characters
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendHexEscape(std::string& out, char prefix, std::uint32_t value, int digits) {
  out += '\\';
  out += prefix;
  // Starting at the highest digit keeps leading zeros: 0x85 with 4 digits is shifted by 12, 8, 4
  // and 0 and gives 0085.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// Simple lower-case mapping for the scripts file names use in practice (Latin, Greek,
// Cyrillic, Armenian, full-width Latin); the same table on every platform.
char32_t lowerCodePoint(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp < 0xc0) return cp;
  if ((cp >= 0xc0 && cp <= 0xde && cp != 0xd7)) return cp + 0x20;
  if (cp >= 0x100 && cp <= 0x17f) {
    if (cp == 0x130) return 'i';
    if (cp == 0x178) return 0xff;
    // In these two runs the upper-case letter is odd (0x139 becomes 0x13a); in the rest of the
    // block it is even (0x100 becomes 0x101).
    const bool oddUpper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17e);
    // Must come before the parity rules: 0x138 is even and would otherwise turn into 0x139.
    if (cp == 0x131 || cp == 0x138 || cp == 0x149 || cp == 0x17f) return cp;
    if (oddUpper) return (cp % 2 == 1) ? cp + 1 : cp;
    return (cp % 2 == 0) ? cp + 1 : cp;
  }
  if (cp >= 0x391 && cp <= 0x3ab && cp != 0x3a2) return cp + 0x20;
  if (cp >= 0x410 && cp <= 0x42f) return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40f) return cp + 0x50;
  // Even is upper case here, so 0x460 becomes 0x461. The range from 0x482 holds a sign and
  // combining marks, which have no case.
  if ((cp >= 0x460 && cp <= 0x4ff) && cp % 2 == 0 && !(cp >= 0x482 && cp <= 0x489) && cp != 0x4c0) {
    if (cp >= 0x4c1 && cp <= 0x4ce) return cp;  // odd-upper block, handled below
    return cp + 1;
  }
  if (cp >= 0x4c1 && cp <= 0x4ce && cp % 2 == 1) return cp + 1;
  if (cp >= 0x531 && cp <= 0x556) return cp + 0x30;
  if (cp >= 0x1e00 && cp <= 0x1eff && cp % 2 == 0 && !(cp >= 0x1e96 && cp <= 0x1e9f)) return cp + 1;
  if (cp >= 0xff21 && cp <= 0xff3a) return cp + 0x20;
  return cp;
}

}  // namespace

// The caller must pass i < s.size(), since the first byte is read unchecked.
std::optional<CodePoint> decodeUtf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return CodePoint{b0, 1};
  std::size_t len;
  char32_t cp;
  // The smallest code point that needs this many bytes; anything below it is an overlong form,
  // such as C0 80 for zero.
  char32_t least;
  if ((b0 & 0xe0) == 0xc0) {
    len = 2, cp = b0 & 0x1f, least = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, cp = b0 & 0x0f, least = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, cp = b0 & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 starts with 3, then 3 << 6 | 0x29 gives 0xe9.
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  return CodePoint{cp, len};
}

// Does not check cp: a surrogate would come out as three bytes that decodeUtf8 refuses, so callers
// replace those first.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decodeUtf8(text, i);
    if (!decoded) {
      // Only one byte is escaped before decoding resumes, so a good character right after a broken
      // sequence survives: E2 41 gives \xe2A.
      appendHexEscape(out, 'x', static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    const char32_t cp = decoded->value;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(cp)) {
          out.append(text.substr(i, decoded->length));
        } else if (cp < 0x80) {
          appendHexEscape(out, 'x', cp, 2);
        } else if (cp < 0x10000) {
          appendHexEscape(out, 'u', cp, 4);
        } else {
          appendHexEscape(out, 'U', cp, 8);
        }
    }
    i += decoded->length;
  }
  out += '"';
  return out;
}

std::string hexEncode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  // Empty text gives an empty vector, not nullopt.
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hexValue(text[2 * i]);
    const int lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::u16string utf8To16(std::string_view text) {
  std::u16string out;
  // Enough for any input: a UTF-8 sequence never yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decodeUtf8(text, i);
    char32_t cp = 0xfffd;
    // Each undecodable byte is replaced on its own, so a three-byte sequence cut after two bytes
    // gives two U+FFFD.
    std::size_t len = 1;
    if (decoded) cp = decoded->value, len = decoded->length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // The 20 bits left are split ten and ten: U+1F600 leaves 0xf600, which gives D83D and DE00.
      out += static_cast<char16_t>(0xd800 + (cp >> 10));
      out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string utf16To8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate is joined only to a low one directly after it; otherwise the next unit is
    // left for its own round.
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
        text[i + 1] <= 0xdfff) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    } else if (cp >= 0xd800 && cp <= 0xdfff) {
      cp = 0xfffd;
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string mapCodePoints(std::string_view text, char32_t (*map)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decodeUtf8(text, i);
    if (!decoded) {
      out += text[i++];
      continue;
    }
    // The mapped character may differ in length from the source (0x130 becomes a one-byte i), so i
    // moves on by the decoded length.
    appendUtf8(out, map(decoded->value));
    i += decoded->length;
  }
  return out;
}

std::string unicodeLower(std::string_view text) { return mapCodePoints(text, lowerCodePoint); }

}  // namespace sk

namespace sk {
namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 for bytes outside the alphabet.
constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  // Stops at 64 to leave out the string's terminating NUL, which would otherwise count as a valid
  // character.
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64[i])] = static_cast<std::int8_t>(i);
  return t;
}();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero, so the single byte 4D gives 0x4d0000 and TQ==.
    const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t groups = text.size() / 4;
  int pad = 0;
  if (groups > 0 && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // Padding shortens the result: TQ== is one group with two pads, so 3 - 2 = 1 byte. A pad is
  // counted only when there is a group, so this cannot go below zero.
  std::vector<std::uint8_t> out(groups * 3 - static_cast<std::size_t>(pad));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Every full group but the last: four alphabet characters, three bytes.
  const std::size_t full = groups - (groups > 0 ? 1 : 0);
  int bad = 0;
  for (std::size_t g = 0; g < full; ++g, in += 4) {
    const int a = kBase64Values[in[0]], b = kBase64Values[in[1]], c = kBase64Values[in[2]],
              d = kBase64Values[in[3]];
    // One test after the loop is enough because OR keeps the sign bit. The table also gives -1 for
    // '=', so padding before the last group is refused.
    bad |= a | b | c | d;  // negative when any is outside the alphabet
    const auto v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    out[3 * g] = static_cast<std::uint8_t>(v >> 16);
    out[3 * g + 1] = static_cast<std::uint8_t>(v >> 8);
    out[3 * g + 2] = static_cast<std::uint8_t>(v);
  }
  if (bad < 0) return std::nullopt;
  // Returns before the code below reads a last group that does not exist.
  if (groups == 0) return out;
  // The last group, with its padding: unused bits must be zero.
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    int d = 0;
    // Only the counted pads are skipped and stand for zero bits; an '=' elsewhere in the group, as
    // in A===, is looked up and refused.
    if (k < 4 - pad) {
      d = kBase64Values[in[k]];
      if (d < 0) return std::nullopt;
    }
    v = v << 6 | static_cast<std::uint32_t>(d);
  }
  std::uint8_t* tail = out.data() + 3 * full;
  tail[0] = static_cast<std::uint8_t>(v >> 16);
  // TQ== leaves 0x4d0000 and passes; TR== leaves 0x4d1000 and is refused, so a byte sequence has
  // just one accepted spelling. Returning here also keeps the writes below inside the shortened
  // vector.
  if (pad == 2) return (v & 0xffff) == 0 ? std::optional(std::move(out)) : std::nullopt;
  tail[1] = static_cast<std::uint8_t>(v >> 8);
  if (pad == 1) return (v & 0xff) == 0 ? std::optional(std::move(out)) : std::nullopt;
  tail[2] = static_cast<std::uint8_t>(v);
  return out;
}

}  // namespace sk
