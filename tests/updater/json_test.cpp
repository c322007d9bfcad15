/*
 * Pins down how the JSON codec maps text to C++ records and back, using two sample records, one
 * nested in the other. Each record lists its keys in a jsonFields overload, and decode and encode
 * work from that list. The first tests feed short texts through the decoded helper and check key
 * matching, duplicates, type errors, strict mode and trailing bytes, and one test fixes the exact
 * encoded text. The last two put megabytes of spaces before the same kind of text, so that the
 * syntax check for large inputs runs as well. The tests share no state.
 */
#include "release/updater/formats/json.h"

#include <gtest/gtest.h>

namespace sk::json {
namespace {

// Tests build this with positional braces such as Inner{2, "b"}, so reordering the members changes
// what those literals mean. The defaulted comparison is also what lets Outer compare its Items.
struct Inner {
  std::int64_t Size = 0;
  std::string Name;
  bool operator==(const Inner&) const = default;
};
// The pointer parameter is unnamed and unread: only its type matters, to select the overload for a
// record.
constexpr auto jsonFields(const Inner*) {
  return std::tuple{field("size", &Inner::Size), field("name", &Inner::Name)};
}

struct Outer {
  std::string Title;
  std::string Note;
  std::int64_t Count = 0;
  bool Flag = false;
  std::vector<std::uint8_t> Bytes;
  std::vector<Inner> Items;
  std::map<std::string, std::int64_t> Marks;
  bool operator==(const Outer&) const = default;
};
// The order of this list is the order of the keys in encoded output, and the encode test compares
// that text byte for byte. Of these fields only note is left out when empty; count and flag are
// written even when 0 or false.
constexpr auto jsonFields(const Outer*) {
  return std::tuple{field("title", &Outer::Title),      field("note", &Outer::Note, omitEmpty),
                    field("count", &Outer::Count),      field("flag", &Outer::Flag),
                    field("bytes", &Outer::Bytes),      field("items", &Outer::Items),
                    field("marks", &Outer::Marks)};
}

// Returns the record only when the whole decode succeeds, so a partly filled Outer does not reach
// a test. The defaults are the tolerant key mode with trailing data refused.
Result<Outer> decoded(std::string_view text, Mode mode = Mode::Lenient,
                      Trailing trailing = Trailing::Refuse) {
  Outer out;
  auto r = decode(text, out, mode, trailing);
  if (!r) return fail(r.error());
  return out;
}

TEST(JsonDecode, LenientIgnoresUnknownKeysAndMatchesCaseInsensitively) {
  auto r = decoded(R"({"TITLE":"a","Count":3,"extra":{"deep":[1,{"x":[]}]},"items":[{"SIZE":2,"name":"b","z":1}],
                      "marks":{"Stable":1,"stable":2},"bytes":"AQID","flag":true})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Title, "a");
  EXPECT_EQ(r->Count, 3);
  EXPECT_TRUE(r->Flag);
  // A byte vector travels as a base64 string rather than an array of numbers: "AQID" is the three
  // bytes 1, 2, 3.
  EXPECT_EQ(r->Bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_EQ(r->Items.size(), 1u);
  EXPECT_EQ(r->Items[0], (Inner{2, "b"}));
  // Map keys are data, compared exactly.
  EXPECT_EQ(r->Marks, (std::map<std::string, std::int64_t>{{"Stable", 1}, {"stable", 2}}));
}

TEST(JsonDecode, LastDuplicateWinsAlsoAcrossLetterCase) {
  auto r = decoded(R"({"title":"first","Title":"second","items":[{"size":1}],"items":[],"count":1,"COUNT":2})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Title, "second");
  // A repeated array key replaces the earlier array instead of appending to it, so the one item
  // read first is gone.
  EXPECT_TRUE(r->Items.empty());
  EXPECT_EQ(r->Count, 2);
  // An exact match is preferred over a case-insensitive one for choosing the field.
  auto exact = decoded(R"({"note":"x","title":"t"})");
  EXPECT_EQ(exact->Note, "x");
}

TEST(JsonDecode, WrongTypesAndBadNumbersAreDecoderErrors) {
  // The integer rows sit on the limits. 9223372036854775808 is one above the int64 maximum,
  // 18446744073709551615 is the largest unsigned 64-bit value, and one more fits neither type, so
  // that row expects only the field name. 1.0 and 1e2 are refused although their values are whole.
  struct Case {
    std::string text;
    std::string fragment;
  } cases[] = {
      {R"({"title":5})", "cannot decode number into field \"title\""},
      {R"({"count":"5"})", "cannot decode string into field \"count\""},
      {R"({"count":1.0})", "\"count\""},
      {R"({"count":1e2})", "\"count\""},
      {R"({"count":9223372036854775808})", "overflows int64"},
      {R"({"count":18446744073709551615})", "overflows int64"},
      {R"({"count":18446744073709551616})", "\"count\""},
      {R"({"items":{}})", "cannot decode object into field \"items\""},
      {R"({"items":[[]]})", "cannot decode array"},
      {R"({"bytes":"AQI"})", "illegal base64"},
      {R"({"flag":"true"})", "cannot decode string"},
      {R"([])", "cannot decode array into value"},
      {R"({"title":"a"} x)", "json: "},
      {R"({"title":"a")", "json: "},
      {"", "json: "},
  };
  for (const auto& c : cases) {
    auto r = decoded(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().is(ErrorKind::Decode)) << c.text;
    EXPECT_NE(r.error().message().find(c.fragment), std::string::npos) << r.error().message();
  }
  // The lowest int64 has no positive counterpart, so a decoder that read the digits first and
  // negated afterwards could overflow here.
  auto edge = decoded(R"({"count":-9223372036854775808})");
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->Count, INT64_MIN);
}

TEST(JsonDecode, StrictRefusesUnknownKeysAtEveryLevel) {
  // Strict mode tightens unknown keys only: "Title" and "Size" still match their fields despite
  // the capitals.
  EXPECT_TRUE(decoded(R"({"Title":"a","items":[{"Size":1}]})", Mode::Strict).has_value());
  for (const char* text : {R"({"title":"a","notes":"x"})", R"({"items":[{"size":1,"notes":"x"}]})"}) {
    auto r = decoded(text, Mode::Strict);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(), "json: unknown field \"notes\"");
  }
}

TEST(JsonDecode, TrailingBytesRefusedOrIgnored) {
  EXPECT_FALSE(decoded(R"({"title":"a"}{"title":"b"})").has_value());
  auto first = decoded(R"({"title":"a"} garbage)", Mode::Strict, Trailing::Ignore);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->Title, "a");
  // White space around the value does not count as trailing data, even in the refusing mode.
  EXPECT_TRUE(decoded(" \n{\"title\":\"a\"}\t ").has_value());
}

TEST(JsonEncode, RecordOrderSortedMapsEscapesNoNewline) {
  Outer o;
  o.Title = "<a & b>\n\"q\"\\";
  o.Count = -7;
  o.Bytes = {0xff, 0x00};
  o.Items = {{1, "x"}};
  // Keys come out in byte order, where capitals sort before small letters: Zed, alpha, beta.
  o.Marks = {{"beta", 2}, {"Zed", 3}, {"alpha", 1}};
  EXPECT_EQ(encode(o),
            "{\"title\":\"\\u003ca \\u0026 b\\u003e\\n\\\"q\\\"\\\\\",\"count\":-7,\"flag\":false,"
            "\"bytes\":\"/wA=\",\"items\":[{\"size\":1,\"name\":\"x\"}],"
            "\"marks\":{\"Zed\":3,\"alpha\":1,\"beta\":2}}");
  o.Note = "n";
  EXPECT_NE(encode(o).find("\"title\":"), std::string::npos);
  // Once it is set, note appears at its listed place between title and count, not at the end.
  EXPECT_NE(encode(o).find(",\"note\":\"n\",\"count\""), std::string::npos);
  Outer back;
  ASSERT_TRUE(decode(encode(o), back).has_value());
  EXPECT_EQ(back, o);
}

}  // namespace
}  // namespace sk::json

namespace sk::json {
namespace {

// Large inputs get a syntax check of their own before the parser: it must agree with the
// parser on what is well-formed. Leading white space pushes each case over the size at which
// the check runs.
TEST(JsonDecode, LargeInputSyntaxCheckAgreesWithTheParser) {
  // 9u << 20 is 9,437,184 spaces. White space before a value is legal JSON, so the padding changes
  // the size of the input but not whether it is well-formed.
  const std::string pad(9u << 20, ' ');
  const std::string cases[] = {
      R"({"title":"a","extra":[[],{},[{"k":[1,-2.5e3,true,false,null,"\u00e9\n"]}]]})",
      R"({"title":"a", "count" : 0 , "marks":{"x":-0}})",
      R"({"title":"a",})",
      R"({"title":"a" "count":1})",
      R"({"title":"a","extra":[1,]})",
      R"({"title":"a","extra":[01]})",
      R"({"title":"a","extra":[1.]})",
      R"({"title":"a","extra":[-]})",
      R"({"title":"a","extra":"tab	inside"})",
      R"({"title":"a","extra":"\x"})",
      R"({"title":"a","extra":"\u12g4"})",
      R"({"title":"a","extra":tru})",
      R"({"title":"a","extra":[[[]]})",
      R"({"title":"a"}])",
      R"({"title":"a"} x)",
      R"({"title":"a",x:1})",
      R"({})",
      R"()",
  };
  for (const auto& c : cases) {
    Outer small, large;
    // The unpadded decode is the reference, so the table needs no expected verdicts and a new row
    // is just another text.
    const bool smallOk = decode(c, small).has_value();
    auto largeResult = decode(pad + c, large);
    EXPECT_EQ(largeResult.has_value(), smallOk) << c;
    // Records are compared only when both decodes succeeded, as a failed one promises nothing
    // about its output.
    if (smallOk && largeResult) {
      EXPECT_EQ(large, small) << c;
    }
    if (!largeResult) {
      EXPECT_TRUE(largeResult.error().is(ErrorKind::Decode)) << c;
    }
  }
  // The first value only, when trailing bytes are ignored.
  Outer first;
  EXPECT_TRUE(decode(pad + R"({"title":"a"} ][ trailing)", first, Mode::Strict, Trailing::Ignore).has_value());
  EXPECT_EQ(first.Title, "a");
}

// The check's own errors name the byte where the input went wrong, counted from the start of
// the text, and what was wrong there.
TEST(JsonDecode, LargeInputSyntaxErrorsNameTheByteAndTheFault) {
  const std::string pad(9u << 20, ' ');
  struct Case {
    std::string input;
    std::size_t at;  // after the padding
    std::string_view what;
  };
  // Offsets count from 0 at the opening brace. In the [01] row the bracket is byte 21 and the 0 at
  // 22 is already a complete number, so the fault is the 1 at 23, where a comma or bracket was
  // due. An input that just stops reports its length, 22 in the last row.
  const Case cases[] = {
      {R"({"title":"a",})", 13, "expected a key"},
      {R"({"title" 1})", 9, "expected ':'"},
      {R"({"title":"a" "count":1})", 13, "expected ',' or the end of a container"},
      {R"({"title":"a","extra":[01]})", 23, "expected ',' or the end of a container"},
      {R"({"title":"a","extra":[1,]})", 24, "invalid value"},
      {R"({"title":"a","extra":[1.]})", 24, "invalid number"},
      {R"({"title":"a","extra":"tab)" "\t" R"(inside"})", 25, "invalid string"},
      {R"({"title":"a","extra":"\u12g4"})", 26, "invalid string"},
      {R"({"title":"a"} x)", 14, "unexpected data after the value"},
      {R"({"title":"a","extra":[[[]]})", 26, "expected ',' or the end of a container"},
      {R"({"title":"a","extra":[)", 22, "unexpected end of input"},
  };
  for (const auto& c : cases) {
    Outer out;
    auto r = decode(pad + c.input, out);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_TRUE(r.error().is(ErrorKind::Decode)) << c.input;
    // The padding counts towards the position: the first row fails at 9437184 + 13, so its message
    // names byte 9437197.
    EXPECT_EQ(r.error().message(), "json: syntax error at byte " +
                                       std::to_string(pad.size() + c.at) + ": " +
                                       std::string(c.what))
        << c.input;
  }
}

}  // namespace
}  // namespace sk::json
