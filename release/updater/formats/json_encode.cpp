#include "release/updater/formats/json_encode.h"

#include "common/text.h"

namespace sk::json {

void writeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = decodeUtf8(s, i);
    if (!cp) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const char32_t c = cp->value;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029) {
          out += "\\u";
          out += kHex[(c >> 12) & 0xf];
          out += kHex[(c >> 8) & 0xf];
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out.append(s.substr(i, cp->length));
        }
    }
    i += cp->length;
  }
  out += '"';
}

void writeBytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
  out += '"';
  out += base64Encode(bytes);
  out += '"';
}

}  // namespace sk::json
