// The signed manifest: envelope and signature checks, strict payload decoding, every manifest
// rule with its error text, safe paths, SHA-256, and the memory bound on hostile envelopes.
#include "release/updater/formats/manifest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "common/text.h"
#include "release/updater/formats/json.h"
#include "release/updater/formats/sha256.h"
#include "tests/support/releases.h"

namespace sk::updater {
namespace {

// Feeds Validate and Verify with inputs made by editing a good one, and compares the outcome with
// the expected text. Manifests start from base() and go straight to Validate; envelopes and
// payloads come from the release helpers, are signed where the signature must hold, and go to
// Verify with the key returned here. Since decoding the envelope, checking the signature, decoding
// the payload and validating it each have their own errors, the text shows which stage refused the
// input. The last test, left out on Windows, also measures the memory and time of the whole
// process.
std::vector<std::uint8_t> pk() { return test::testKeys().publicBytes(); }

// Gives a well-formed digest for a number, so a number can stand for a chunk's identity: the same
// number twice means the same chunk, which the inconsistent-chunk cases rely on.
std::string digestOf(int n) { return hash(std::to_string(n)); }

// Size and compressed size are free to disagree with any real data, because Validate sees only the
// manifest and no chunk bytes exist here.
Chunk chunk(int id, std::int64_t size, std::int64_t compressed = 10) {
  return {digestOf(id), size, compressed};
}

// Sets the file's size to the sum of its chunks, so it passes the size check unless a case changes
// it later: chunks of 50 and 60 give 110, and no chunks add nothing. The file digest is the same
// for each file made here.
File file(std::string path, std::vector<Chunk> chunks) {
  File f;
  f.Path = std::move(path);
  for (const auto& c : chunks) f.Size += c.Size;
  f.SHA256 = digestOf(-1);
  f.Chunks = std::move(chunks);
  return f;
}

// Plain byte order, in which upper-case letters come before lower-case ones.
void sortFiles(Manifest& m) {
  std::sort(m.Files.begin(), m.Files.end(), [](auto& a, auto& b) { return a.Path < b.Path; });
}

// A valid manifest to break one rule at a time.
Manifest base() {
  Manifest m;
  m.Schema = 1;
  m.Version = "1.2.3";
  m.Channel = "stable";
  m.Sequence = 7;
  m.Executable = "Skerriwind.exe";
  m.Files = {file("Skerriwind.exe", {chunk(1, 100)}), file("data/a.bin", {chunk(2, 50), chunk(3, 60)})};
  // 'S' (0x53) sorts before 'd' (0x64), so Files[0] is the executable and Files[1] is data/a.bin
  // with its two chunks. The cases below index the files by these positions; a new file here would
  // shift them.
  sortFiles(m);
  return m;
}

// Folds success and failure into one string, so a single comparison checks both that a call failed
// and why.
std::string message(const Result<void>& r) { return r ? "ok" : r.error().message(); }
std::string message(const Result<Manifest>& r) { return r ? "ok" : r.error().message(); }

TEST(Manifest, VerifyReturnsTheSignedManifest) {
  const auto r = test::makeRelease({{"Skerriwind.exe", "game"}, {"data/x.bin", std::string(5000, 'x')}},
                                   {.channel = "beta", .version = "2.0", .sequence = 9});
  auto m = Verify(r.envelope, pk());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(*m, r.manifest);
  EXPECT_EQ(m->Channel, "beta");
  EXPECT_EQ(m->Sequence, 9);
  // Hashes the plain 5000 bytes here, apart from the release builder, so the file digest is shown
  // to cover the uncompressed content.
  EXPECT_EQ(m->Files[1].SHA256, hash(std::string(5000, 'x')));
}

TEST(Manifest, EnvelopeAndKeySizeLimits) {
  const auto r = test::simpleRelease();
  // White space around the value is allowed, so the envelope can be padded to any size.
  std::string exact = r.envelope + std::string(kMaxEnvelopeBytes - r.envelope.size(), ' ');
  // Pins the limit at 32 MiB as a literal, so a changed constant fails here. The padded envelope
  // sits exactly on it and passes; one more space is refused.
  ASSERT_EQ(exact.size(), 33554432u);
  EXPECT_EQ(message(Verify(exact, pk())), "ok");
  EXPECT_EQ(message(Verify(exact + " ", pk())), "invalid manifest or public key");

  auto key = pk();
  key.pop_back();
  EXPECT_EQ(message(Verify(r.envelope, key)), "invalid manifest or public key");
  key = pk();
  key.push_back(0);
  EXPECT_EQ(message(Verify(r.envelope, key)), "invalid manifest or public key");
  EXPECT_EQ(message(Verify(r.envelope, {})), "invalid manifest or public key");
}

// Ed25519's group order L, little-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

TEST(Manifest, SignatureStrictness) {
  const auto r = test::simpleRelease();
  std::vector<std::uint8_t> sig;
  {
    // Takes the raw signature out of the good envelope. It is 64 bytes: R in the first 32, the
    // scalar S in the last 32.
    Envelope e;
    ASSERT_TRUE(json::decode(r.envelope, e));
    sig = e.Signature;
    ASSERT_EQ(sig.size(), 64u);
  }
  // Each edit works on a copy of the good signature and leaves the payload alone, so the edit is
  // the only reason for a refusal.
  auto with = [&](auto edit) {
    auto s = sig;
    edit(s);
    return test::envelopeOf(r.payload, s);
  };
  // S + L: the same scalar modulo L, refused because it is not reduced.
  const auto sPlusL = with([](auto& s) {
    // Adds L to S byte by byte from the low end. If S began with 0x20, 0x20 + 0xed = 0x10d would
    // store 0x0d and carry 1. A reduced S is below L, so the sum stays below 2L and fits in 32
    // bytes with no carry left over.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
      const unsigned v = s[32 + i] + kOrder[i] + carry;
      s[32 + i] = static_cast<std::uint8_t>(v);
      carry = v >> 8;
    }
  });
  const auto rNotAPoint = with([](auto& s) {
    // Replaces only R, with the little-endian encoding of 2, and keeps the signed S.
    std::fill(s.begin(), s.begin() + 32, 0);
    s[0] = 2;
  });
  struct Case {
    std::string name, envelope;
  } cases[] = {
      {"payload changed after signing", test::tamperedPayload(r)},
      {"one signature bit flipped", test::badSignature(r)},
      {"63-byte signature", with([](auto& s) { s.pop_back(); })},
      {"65-byte signature", with([](auto& s) { s.push_back(0); })},
      {"empty signature", test::envelopeOf(r.payload, {})},
      {"S + L", sPlusL},
      {"R not a point", rNotAPoint},
      {"signed by another key", test::signPayload(r.payload, &test::otherKeys())},
      {"empty envelope object", "{}"},
      {"null envelope", "null"},
  };
  // All these share one text, including \"{}\" and \"null\": both decode without error to an
  // envelope with no signature, so they fail at the signature check and not as bad JSON.
  for (const auto& c : cases) {
    EXPECT_EQ(message(Verify(c.envelope, pk())), "release signature is invalid") << c.name;
  }
  // Public keys that are not usable points fail cleanly, never crash.
  for (std::uint8_t first : {0, 1, 2}) {
    // The key encodes a y coordinate, little-endian. 0 and 1 belong to points of small order, and
    // 2 to no point on the curve. The length is right, so the size check does not catch them.
    std::vector<std::uint8_t> key(32, 0);
    key[0] = first;
    EXPECT_EQ(message(Verify(r.envelope, key)), "release signature is invalid") << int(first);
  }
}

TEST(Manifest, EnvelopeDecoding) {
  const auto r = test::simpleRelease();
  // Keys other than payload and signature are ignored, whatever their value.
  EXPECT_EQ(message(Verify(test::envelopeWithExtraMember(r, R"("notes":{"deep":[1,2,{"x":null}]})"), pk())),
            "ok");
  EXPECT_EQ(message(Verify("\n\t " + r.envelope + " \r\n", pk())), "ok");
  // Keys match without regard to letter case.
  std::string upper = r.envelope;
  upper.replace(upper.find("\"payload\""), 9, "\"PayLoad\"");
  EXPECT_EQ(message(Verify(upper, pk())), "ok");

  // Nesting is bounded (10,000 levels, the envelope's own object included), ignored values too.
  auto nested = [&](int depth) {
    return test::envelopeWithExtraMember(r, "\"notes\":" + std::string(depth, '[') + std::string(depth, ']'));
  };
  // 9,999 arrays inside the envelope object make exactly 10,000 levels; one more array makes
  // 10,001 and is refused, even though the key holding it is ignored.
  EXPECT_EQ(message(Verify(nested(9999), pk())), "ok");
  EXPECT_EQ(message(Verify(nested(10000), pk())), "json: exceeded max depth 10000");
  struct Case {
    std::string name, envelope, fragment;
  } cases[] = {
      {"not JSON", "not json", "json: "},
      {"trailing bytes", r.envelope + "x", "json: "},
      {"two values", r.envelope + r.envelope, "json: "},
      {"truncated", r.envelope.substr(0, r.envelope.size() - 2), "json: "},
      {"array", "[" + r.envelope + "]", "json: cannot decode array"},
      {"payload a number", R"({"payload":5,"signature":""})", "json: cannot decode number"},
      {"payload not Base64", R"({"payload":"a*==","signature":""})", "illegal base64"},
      {"payload without padding", R"({"payload":"YWJj","signature":"YQ"})", "illegal base64"},
  };
  // Decoding comes before the signature check, so these report a Decode error and not an invalid
  // signature. Only a fragment of the text is compared.
  for (const auto& c : cases) {
    auto m = Verify(c.envelope, pk());
    ASSERT_FALSE(m) << c.name;
    EXPECT_TRUE(m.error().is(ErrorKind::Decode)) << c.name << ": " << m.error().message();
    EXPECT_NE(m.error().message().find(c.fragment), std::string::npos) << c.name << ": " << m.error().message();
  }
}

TEST(Manifest, PayloadIsDecodedStrictly) {
  // The three-byte content and sequence 3 put \"size\":3 and \"sequence\":3 in the payload, the
  // text that the number cases search for.
  const auto r = test::simpleRelease("exe", {.sequence = 3});
  const std::string p = r.payload;
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = p;
    const auto at = s.find(from);
    // Only the first match is replaced. A search text that is missing fails here, so a case cannot
    // pass by sending the payload unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // Unlike the envelope, the payload may not hold unknown keys, yet bytes after its value are
  // ignored. Integers have two refusals: from 2^63 to 2^64-1 they overflow int64, while 2^64, like
  // 1.0 or 1e2, is not accepted as an integer at all.
  struct Case {
    std::string name, payload, expect;  // expect: "ok", or a fragment of the decoder's error
  } cases[] = {
      {"extra top-level key", replaced("{\"schema\"", R"({"notes":"hi","schema")"), "unknown field \"notes\""},
      {"extra file key", replaced("\"path\"", R"("mode":1,"path")"), "unknown field \"mode\""},
      {"extra chunk key", replaced("\"compressed_size\"", R"("level":3,"compressed_size")"),
       "unknown field \"level\""},
      {"sequence 1.0", replaced("\"sequence\":3", "\"sequence\":1.0"), "cannot decode number 1.0"},
      {"sequence 1e2", replaced("\"sequence\":3", "\"sequence\":1e2"), "cannot decode number 1e2"},
      {"sequence 2^63", replaced("\"sequence\":3", "\"sequence\":9223372036854775808"), "overflows int64"},
      {"size 2^64-1", replaced("\"size\":3", "\"size\":18446744073709551615"), "overflows int64"},
      {"size 2^64", replaced("\"size\":3", "\"size\":18446744073709551616"), "cannot decode number"},
      {"sequence a string", replaced("\"sequence\":3", "\"sequence\":\"3\""), "cannot decode string"},
      {"version a number", replaced("\"version\":\"1.0.0\"", "\"version\":1"), "cannot decode number"},
      {"files an object", replaced("\"files\":[", "\"files\":{\"a\":[") + "}", "cannot decode object"},
      {"chunk a string", replaced("\"chunks\":[", "\"chunks\":[\"x\","), "cannot decode string"},
      {"bytes after the value are not examined", p + "} garbage [", "ok"},
      {"keys match without regard to case", replaced("\"schema\"", "\"SCHEMA\""), "ok"},
      // A repeated key: the last one wins.
      {"repeated key, last valid", replaced("\"schema\":1", "\"schema\":2,\"schema\":1"), "ok"},
      {"repeated key, last invalid", replaced("\"schema\":1", "\"schema\":1,\"schema\":2"),
       "unsupported release metadata"},
  };
  for (const auto& c : cases) {
    // Signs the edited payload anew, so the signature holds and the payload decoder is reached.
    auto m = Verify(test::signPayload(c.payload), pk());
    if (c.expect == "ok") {
      EXPECT_TRUE(m) << c.name << ": " << m.error().message();
      continue;
    }
    ASSERT_FALSE(m) << c.name;
    EXPECT_NE(m.error().message().find(c.expect), std::string::npos) << c.name << ": " << m.error().message();
  }
}

TEST(Manifest, ValidateRulesAndTexts) {
  // Starts each case from a fresh base(), so edits do not add up between rows.
  auto edit = [](auto f) {
    Manifest m = base();
    f(m);
    return m;
  };
  struct Case {
    std::string name;
    Manifest manifest;
    std::string expect;
  } cases[] = {
      {"valid", base(), "ok"},
      {"schema 2", edit([](Manifest& m) { m.Schema = 2; }), "unsupported release metadata"},
      {"sequence 0", edit([](Manifest& m) { m.Sequence = 0; }), "unsupported release metadata"},
      {"lower-case executable", edit([](Manifest& m) { m.Executable = "skerriwind.exe"; }),
       "unsupported release metadata"},
      {"no files", edit([](Manifest& m) { m.Files.clear(); }), "unsupported release metadata"},
      {"channel alpha", edit([](Manifest& m) { m.Channel = "alpha"; }), "unsupported release metadata"},
      {"version 97 characters", edit([](Manifest& m) { m.Version = std::string(97, 'v'); }),
       "unsupported release metadata"},
      {"version 96 characters", edit([](Manifest& m) { m.Version = std::string(96, 'v'); }), "ok"},
      {"version with a slash", edit([](Manifest& m) { m.Version = "1/2"; }), "unsupported release metadata"},
      {"10,001 files", edit([](Manifest& m) {
         // 9,999 files and the two of base() make 10,001, one over the limit.
         for (int i = 0; i < 9999; ++i) m.Files.push_back(file("f/" + std::to_string(i), {}));
         sortFiles(m);
       }),
       "unsupported release metadata"},
      {"10,000 files", edit([](Manifest& m) {
         for (int i = 0; i < 9998; ++i) m.Files.push_back(file("f/" + std::to_string(i), {}));
         // The names were added in number order, which is not byte order: \"f/10\" sorts before
         // \"f/2\". Unsorted, this case would fail on a file and not show that 10,000 are allowed.
         sortFiles(m);
       }),
       "ok"},
      {"metadata checked before files", edit([](Manifest& m) {
         // Breaks a metadata rule and a path rule together; the text shows that metadata is judged
         // first.
         m.Schema = 2;
         m.Files[0].Path = "/abs";
       }),
       "unsupported release metadata"},
      {"unsorted", edit([](Manifest& m) { std::swap(m.Files[0], m.Files[1]); }), "invalid file \"Skerriwind.exe\""},
      {"b then a", edit([](Manifest& m) {
         // The list becomes b, a, Skerriwind.exe, data/a.bin. The entry that is smaller than the
         // one before it is named in the error, not the one it should precede.
         m.Files.insert(m.Files.begin(), file("b", {}));
         m.Files.insert(m.Files.begin() + 1, file("a", {}));
       }),
       "invalid file \"a\""},
      {"A then a", edit([](Manifest& m) {
         m.Files.insert(m.Files.begin(), file("A", {}));
         m.Files.push_back(file("a", {}));
       }),
       "invalid file \"a\""},
      {"Unicode case duplicate", edit([](Manifest& m) {
         // The two names are in byte order (0x84 before 0xa4) and differ as bytes, so only a
         // comparison that folds case beyond ASCII can refuse the second.
         m.Files.push_back(file("\xc3\x84.txt", {}));  // Ä.txt
         m.Files.push_back(file("\xc3\xa4.txt", {}));  // ä.txt
       }),
       "invalid file \"\xc3\xa4.txt\""},
      {"same path twice", edit([](Manifest& m) { m.Files.push_back(m.Files.back()); }),
       "invalid file \"data/a.bin\""},
      {"unsafe path, quoted", edit([](Manifest& m) { m.Files.push_back(file("x/\"q\"\n", {})); }),
       "invalid file \"x/\\\"q\\\"\\n\""},
      {"negative size", edit([](Manifest& m) { m.Files[1].Size = -1; }), "invalid file \"data/a.bin\""},
      {"size over 2^40", edit([](Manifest& m) { m.Files[1].Size = kMaxFileSize + 1; }),
       "invalid file \"data/a.bin\""},
      {"upper-case file digest", edit([](Manifest& m) { m.Files[1].SHA256 = asciiLower(m.Files[1].SHA256).replace(0, 1, "A"); }),
       "invalid file \"data/a.bin\""},
      {"short file digest", edit([](Manifest& m) { m.Files[1].SHA256.pop_back(); }), "invalid file \"data/a.bin\""},
      {"chunk of 4 MiB", edit([](Manifest& m) { m.Files[1] = file("data/a.bin", {chunk(9, 4194304, 4259840)}); }),
       "ok"},
      {"chunk over 4 MiB", edit([](Manifest& m) { m.Files[1] = file("data/a.bin", {chunk(9, 4194305)}); }),
       "invalid chunk"},
      {"compressed over limit", edit([](Manifest& m) { m.Files[1] = file("data/a.bin", {chunk(9, 10, 4259841)}); }),
       "invalid chunk"},
      {"chunk size 0", edit([](Manifest& m) { m.Files[1] = file("data/a.bin", {chunk(9, 0)}); }), "invalid chunk"},
      {"compressed size 0", edit([](Manifest& m) { m.Files[1] = file("data/a.bin", {chunk(9, 5, 0)}); }),
       "invalid chunk"},
      {"bad chunk digest", edit([](Manifest& m) { m.Files[1].Chunks[1].SHA256[5] = 'g'; }), "invalid chunk"},
      {"file checked before its chunks", edit([](Manifest& m) {
         // Both a chunk and the file's digest are bad, and the file's error wins.
         m.Files[1].Chunks[0].Size = 0;
         m.Files[1].SHA256 = "x";
       }),
       "invalid file \"data/a.bin\""},
      {"inconsistent compressed size", edit([](Manifest& m) {
         // The new chunk has the 100 bytes of the old one, so the first file's size still adds up
         // and only the compressed sizes, 100 and 101, disagree. The rule therefore holds across
         // files, not just within one.
         m.Files[0].Chunks = {chunk(7, 100, 100)};
         m.Files[1] = file("data/a.bin", {chunk(7, 100, 101)});
       }),
       "inconsistent chunk"},
      {"inconsistent size within a file", edit([](Manifest& m) {
         // file() sums both to 201, so the size check has nothing to object to and the conflict
         // over one digest is what fails.
         m.Files[1] = file("data/a.bin", {chunk(7, 100), chunk(7, 101)});
       }),
       "inconsistent chunk"},
      {"repeated chunk", edit([](Manifest& m) { m.Files[1] = file("data/a.bin", {chunk(7, 100), chunk(7, 100)}); }),
       "ok"},
      {"size mismatch", edit([](Manifest& m) { m.Files[1].Size += 1; }), "file/chunk size mismatch"},
      {"empty file", edit([](Manifest& m) { m.Files.push_back(file("empty", {})); }), "ok"},
      {"empty file with a size", edit([](Manifest& m) {
         m.Files.push_back(file("empty", {}));
         m.Files.back().Size = 1;
       }),
       "file/chunk size mismatch"},
      {"file and directory", edit([](Manifest& m) { m.Files.insert(m.Files.begin() + 1, file("data", {})); }),
       "file/directory collision"},
      {"file and directory, other case", edit([](Manifest& m) { m.Files.insert(m.Files.begin(), file("Data", {})); }),
       "file/directory collision"},
      {"deep collision", edit([](Manifest& m) {
         // The file x/y lies two levels above w. Looking only at the direct parent, x/y/z, would
         // miss the collision.
         m.Files.push_back(file("x/y", {}));
         m.Files.push_back(file("x/y/z/w", {}));
       }),
       "file/directory collision"},
      {"shared prefix is no collision", edit([](Manifest& m) {
         // x/ab is a textual prefix of x/abc/d but not one of its folders, so parents must be
         // compared by whole segments.
         m.Files.push_back(file("x/ab", {}));
         m.Files.push_back(file("x/abc/d", {}));
       }),
       "ok"},
      {"executable in a folder", edit([](Manifest& m) { m.Files[0].Path = "bin/Skerriwind.exe"; sortFiles(m); }),
       "missing game executable"},
      {"executable in lower case", edit([](Manifest& m) { m.Files[0].Path = "skerriwind.exe"; sortFiles(m); }),
       "missing game executable"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(Validate(c.manifest)), c.expect) << c.name;
}

TEST(Manifest, ValidateErrorsComeThroughVerify) {
  auto m = base();
  // One byte over the compressed limit of 4,259,840 (4 MiB + 64 KiB). The manifest is signed as it
  // is, so Verify must run the same rules after the signature passes.
  m.Files[1].Chunks[0].CompressedSize = 4259841;
  EXPECT_EQ(message(Verify(test::signManifest(m), pk())), "invalid chunk");
  m = base();
  m.Sequence = 0;
  EXPECT_EQ(message(Verify(test::signManifest(m), pk())), "unsupported release metadata");
}

TEST(Manifest, SafePath) {
  for (std::string_view p : {"/abs", "a//b", "./a", "a/../b", "..", "../a", "a/..", "dir/", "a\\b", "c:x",
                             "nul", "Con.txt", "lpt1.dat", "com0", "COM9.x.y", "aux", "prn.", "name.",
                             "a/name.", "seg /x", "x/seg ", "what?", "a<b", "a>b", "a\"b", "a|b", "a*",
                             ".", "a/./b", "", ".release.json", "/", "x/"}) {
    EXPECT_FALSE(safePath(p)) << p;
  }
  // The explicit length keeps the zero byte and the 'b'; a plain literal would end at \"a\", which
  // is a good path.
  EXPECT_FALSE(safePath(std::string_view("a\0b", 3)));
  // Near misses of the refusals above: .release.json is refused only directly at the root, \"..a\"
  // is an ordinary name and not a parent step, and COM10 has a digit too many for a device.
  for (std::string_view p : {"a/.release.json", "COM10.txt", "console.log", ".hidden", "lpt",
                             "comx", "a/b/c.d", "tab\there", "Skerriwind.exe", "..a", "a..b", "nul_x",
                             "\xc3\xa4/\xe2\x82\xac"}) {
    EXPECT_TRUE(safePath(p)) << p;
  }
}

// Every name Windows opens as a device, in any case, with or without an extension, and with
// spaces before the extension, in any segment; names that only begin like one are files.
TEST(Manifest, SafePathRefusesEveryWindowsDeviceName) {
  const std::vector<std::string> devices{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
                                         "COM0", "COM9", "LPT0", "LPT9", "COM\u00b9",
                                         "COM\u00b2", "COM\u00b3", "LPT\u00b9", "LPT\u00b2",
                                         "LPT\u00b3"};
  for (const std::string& d : devices) {
    std::string lower = d;
    // Lowers ASCII letters only, 'A' (65) to 'a' (97). Digits, '$' and the bytes of the
    // superscript digits stay as they are.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::string mixed = lower;
    mixed[0] = d[0];
    // 16 devices in 3 spellings and 9 positions give 432 paths. In mixed only the first letter is
    // a capital, as in \"Con\".
    for (const std::string& name : {d, lower, mixed}) {
      for (const std::string& p : {name, name + ".txt", name + " .txt", name + "   .dat.gz",
                                   name + "..txt", name + ". .txt", "data/" + name,
                                   "data/" + name + " .txt", name + "/file.bin"}) {
        EXPECT_FALSE(safePath(p)) << p;
      }
    }
  }
  // A space counts only directly before the extension, so \"COM 1.txt\" is a file. Of the
  // superscripts, only one, two and three form device names; U+2074 is a four.
  for (std::string_view p : {"CONINX", "CONIN", "CONOUT", "CONIN$X", "COM10", "LPT10", "COM",
                             "console.txt", "conin$x.txt", "COM\u00b9x", "COM\u2074", "COM\u00b90",
                             "data/COM10.bin", "NULL", "nul_x", "AUXI.txt", "x NUL.txt",
                             "COM 1.txt", "CON$"}) {
    EXPECT_TRUE(safePath(p)) << p;
  }
}

TEST(Manifest, Sha256) {
  EXPECT_EQ(hash(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string data(1'000'003, 'q');
  Sha256 h;
  // 4,099 is 64 * 64 + 3, so the pieces do not line up with SHA-256's 64-byte blocks and bytes
  // must be carried from one update to the next. substr shortens the last of the 244 pieces to
  // 3,946 bytes.
  for (std::size_t i = 0; i < data.size(); i += 4099) h.update(std::string_view(data).substr(i, 4099));
  EXPECT_EQ(h.hexDigest(), hash(data));
  // After a digest the object starts again.
  h.update("abc");
  EXPECT_EQ(h.hexDigest(), hash("abc"));
  // Moves an object that has just given a digest; the new one must start from an empty message
  // too.
  Sha256 moved = std::move(h);
  moved.update(std::string_view("abc"));
  EXPECT_EQ(moved.hexDigest(), hash("abc"));
}

#ifndef _WIN32
// The peak resident memory (VmHWM) after resetting it, natively.
std::int64_t peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The kernel writes the value in kB after the label; stoll skips the blanks and stops at the
    // unit.
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
  }
  return -1;
}
bool resetPeak() {
  // Writing 5 here makes Linux set the peak back to the present resident size. The flush forces
  // the write now, so that a refusal shows in the stream's state before it is returned.
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

TEST(Manifest, HostileEnvelopesStayWithinMemory) {
  const std::size_t n = kMaxEnvelopeBytes;
  const std::string prefix = R"({"payload":"","notes":)";
  // Each input is made just before its run, so that only one is resident at a time.
  struct Case {
    std::string name;
    std::function<std::string()> make;
  } cases[] = {
      {"16 million nested arrays", [&] { return std::string(n / 2, '[') + std::string(n / 2, ']'); }},
      {"nested arrays under an ignored key", [&] { return prefix + std::string(n - prefix.size(), '['); }},
      {"nested objects under an ignored key",
       [&] {
         // Each turn adds five characters, and the condition is tested first, so the text ends at
         // or just under the size limit. Going over it would be refused for size without any
         // parsing.
         std::string s = prefix;
         while (s.size() + 5 <= n) s += R"({"a":)";
         return s;
       }},
      {"millions of tiny elements",
       [&] {
         std::string s = R"({"signature":"","notes":[)";
         while (s.size() + 2 <= n) s += "0,";
         return s;
       }},
      {"nested arrays as the payload", [&] { return R"({"payload":)" + std::string(n - 11, '['); }},
      {"structural characters, then a bad literal",
       [&] {
         // Each turn adds three characters but asks for four, which leaves room for the closing x.
         std::string s = prefix + "[";
         while (s.size() + 4 <= n) s += "[],";
         return s + "x";
       }},
  };
  for (auto& c : cases) {
    std::string data = c.make();
    ASSERT_LE(data.size(), n);
    // Reset after the input is built, so the builder's temporary strings do not count, and before
    // Verify, so its allocations do.
    ASSERT_TRUE(resetPeak());
    const auto start = std::chrono::steady_clock::now();
    auto m = Verify(data, pk());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto peak = peakKiB();
    ASSERT_FALSE(m) << c.name;
    EXPECT_TRUE(m.error().is(ErrorKind::Decode)) << c.name << ": " << m.error().message();
    // The input itself (32 MiB) is part of the peak.
    EXPECT_LT(peak, 256 * 1024) << c.name;
    EXPECT_LT(seconds, 10.0) << c.name;
    // The error must not quote the input at length, since that text could otherwise grow to
    // megabytes.
    EXPECT_LT(m.error().message().size(), 400u) << c.name;
    std::printf("%s: %.2f s, peak %lld KiB: %s\n", c.name.c_str(), seconds, static_cast<long long>(peak),
                m.error().message().c_str());
  }
  // A signed payload that nests deeply fails at its first wrong type.
  std::string payload = R"({"schema":1,"files":)" + std::string(20'000'000, '[');
  ASSERT_TRUE(resetPeak());
  // Base64 turns the 20 million bytes into about 26.7 million, still under the 33,554,432 limit,
  // so the payload decoder is reached. The first bracket opens the file list; the second stands
  // where a file object belongs and ends the decoding.
  auto m = Verify(test::signPayload(payload), pk());
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message().find("cannot decode array"), std::string::npos) << m.error().message();
}
#endif

}  // namespace
}  // namespace sk::updater
