/*
 * Checks the text helpers on ordinary input and on malformed bytes. The decoders for hex and
 * Base64 refuse bad input with an empty optional, whereas the UTF conversions replace it and quote
 * escapes it.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace sk {
namespace {

TEST(Quote, EscapesLikeMessagesNeed) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Check", "\"Check\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"caf\xc3\xa9 \xe2\x80\xa6", "\"caf\xc3\xa9 \xe2\x80\xa6\""},  // printable UTF-8 kept
      {"\xc2\x85", "\"\\u0085\""},                                   // C1 control
      {"bad\xff\xfe", "\"bad\\xff\\xfe\""},                          // not UTF-8
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                                // overlong form
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},                       // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Hex, RoundTripAndRefusals) {
  const std::vector<std::uint8_t> bytes{0x00, 0xab, 0xff, 0x10};
  EXPECT_EQ(hexEncode(bytes), "00abff10");
  EXPECT_EQ(hexDecode("00ABff10"), bytes);
  EXPECT_FALSE(hexDecode("abc").has_value());
  EXPECT_FALSE(hexDecode("zz").has_value());
  // Empty input is a valid, empty result, not a refusal.
  EXPECT_EQ(hexDecode("")->size(), 0u);
}

TEST(Base64, StrictStandardWithPadding) {
  const std::string text = "any carnal pleasure.";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(base64Encode(bytes), "YW55IGNhcm5hbCBwbGVhc3VyZS4=");
  // Lengths 0 to 5 meet each padding case twice: none, two signs and one.
  for (std::size_t n = 0; n <= 5; ++n) {
    std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + n);
    EXPECT_EQ(base64Decode(base64Encode(part)), part) << n;
  }
  // YR== has correct padding but is refused for its leftover bits: R is 010001, and the last four
  // bits must be zero, as in YQ==.
  for (const char* bad : {"YQ", "YQ=", "Y===", "YR==", "YW5=", "YW5 ", "YW55\n", "Y-8_", "=YQ="}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(Utf, EightToSixteenAndBack) {
  const std::string text = "C:\\Users\\\xc3\xa5sa\\\xf0\x9f\x8e\xae Skerriwind";
  const std::u16string wide = utf8To16(text);
  EXPECT_EQ(wide.size(), text.size() - 1 - 2);  // å is 2→1 units, the emoji 4→2
  EXPECT_EQ(utf16To8(wide), text);
  EXPECT_EQ(utf8To16("\xff"), u"\xfffd");
  // The escape ends before x, which is no hex digit, so this is a lone surrogate followed by a
  // letter that must survive.
  EXPECT_EQ(utf16To8(u"\xd800x"), "\xef\xbf\xbdx");
}

TEST(Lower, UnicodeLowerCoversCommonScripts) {
  EXPECT_EQ(unicodeLower("Data/\xc3\x84pfel/\xd0\x94OM.TXT"), "data/\xc3\xa4pfel/\xd0\xb4om.txt");
  // The ASCII variant leaves the two bytes of Ä alone and lowers only X.
  EXPECT_EQ(asciiLower("\xc3\x84X"), "\xc3\x84x");
}

}  // namespace
}  // namespace sk
