// The manifest inside a correctly signed envelope: the input is the payload, signed here with
// a fixed key and wrapped both in the publisher's layout and in another one. Both wrappings
// give the same outcome; a manifest that passes has every property the installer relies on,
// and survives being written and read back.
#include <sodium.h>

#include <array>
#include <set>
#include <string>

#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "release/updater/formats/json.h"
#include "release/updater/formats/manifest.h"
#include "release/updater/state.h"

namespace {

using sk::fuzz::check;
namespace up = sk::updater;

// Each run signs the input as a manifest payload, wraps payload and signature in two differently
// laid out envelopes, and compares what Verify makes of them. If both are refused, the run ends
// after comparing the errors. An accepted manifest goes through properties, which works the rules
// out afresh, and then through an encode, a strict decode and Validate. The key pair is built on
// the first call of keys(), whose constructor also initialises libsodium, so signing has to fetch
// its key there.
struct Keys {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  Keys() {
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    // A fixed seed gives the same key pair in every process, so a saved crash input replays with
    // the same signatures. The bytes run 1, 8, 15 up to 218 for i = 31, so none wraps.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    crypto_sign_seed_keypair(pub.data(), secret.data(), seed.data());
  }
};
const Keys& keys() {
  static const Keys k;
  return k;
}

void properties(const up::Manifest& m) {
  check(m.Schema == 1 && up::namePattern.matches(m.Version) &&
            (m.Channel == "stable" || m.Channel == "beta") && m.Sequence >= 1 &&
            m.Executable == "Skerriwind.exe",
        "accepted: release metadata in rule");
  check(!m.Files.empty() && m.Files.size() <= up::kMaxFiles, "accepted: 1 to 10,000 files");
  // Holds the lower-cased paths: first to catch duplicates, then, once every file is in, to look
  // up parent directories.
  std::set<std::string> lower;
  bool executable = false;
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    const auto& f = m.Files[i];
    check(up::safePath(f.Path), "accepted: every path is safe", f.Path);
    check(i == 0 || m.Files[i - 1].Path < f.Path, "accepted: paths strictly ascending", f.Path);
    // Ascending order alone rules out only exact repeats: "A" before "a" passes the order check
    // but collides here.
    check(lower.insert(sk::unicodeLower(f.Path)).second, "accepted: unique without regard to case", f.Path);
    check(f.Size >= 0 && f.Size <= up::kMaxFileSize && up::hashPattern.matches(f.SHA256),
          "accepted: file size and digest in rule", f.Path);
    // A file without chunks keeps the sum at 0, so it passes only if its size is 0.
    std::int64_t sum = 0;
    for (const auto& c : f.Chunks) {
      check(up::hashPattern.matches(c.SHA256) && c.Size >= 1 && c.Size <= up::kMaxChunkSize &&
                c.CompressedSize >= 1 && c.CompressedSize <= up::kMaxCompressedChunkSize,
            "accepted: chunk in rule");
      sum += c.Size;
    }
    check(sum == f.Size, "accepted: chunks add up to the file", f.Path);
    executable = executable || f.Path == m.Executable;
  }
  check(executable, "accepted: the executable is listed");
  // No file is also a directory of another one.
  for (const auto& path : lower) {
    // Looks up each proper prefix that ends before a slash: for "a/b/c" these are "a" and "a/b".
    // Both sides are lower-cased, so a file "Data" also collides with "data/x".
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      check(!lower.contains(path.substr(0, slash)), "accepted: no file/directory collision", path);
    }
  }
}

std::string signedEnvelope(std::string_view payload, bool publisherLayout) {
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  // The signature covers the raw payload bytes, not their Base64 text, so both layouts can carry
  // the same one.
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), keys().secret.data());
  const auto p = sk::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                            payload.size()));
  const auto s = sk::base64Encode(sig);
  if (publisherLayout) return R"({"payload":")" + p + R"(","signature":")" + s + R"("})";
  // Differs from the publisher's layout in member order, letter case of the names, white space and
  // an extra member, none of which may change the outcome.
  return "\n { \"Signature\" : \"" + s + "\", \"notes\": [1, {}], \"PAYLOAD\":\"" + p + "\" }\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto payload = sk::fuzz::text(data, size);
  const auto quick = up::Verify(signedEnvelope(payload, true), keys().pub);
  const auto general = up::Verify(signedEnvelope(payload, false), keys().pub);
  check(quick.has_value() == general.has_value(), "both layouts give the same outcome");
  if (!quick) {
    check(quick.error().message() == general.error().message(), "both layouts fail alike",
          quick.error().message() + " / " + general.error().message());
    // The signature is genuine, so a refusal has to come from the manifest's content.
    check(quick.error().message() != "release signature is invalid", "a correct signature verifies");
    return 0;
  }
  check(*quick == *general, "both layouts give the same manifest");
  properties(*quick);

  // Written and read back strictly, it is the same manifest and still valid.
  up::Manifest again;
  const auto encoded = sk::json::encode(*quick);
  check(sk::json::decode(encoded, again, sk::json::Mode::Strict, sk::json::Trailing::Refuse).has_value(),
        "the written manifest decodes", encoded);
  check(again == *quick, "the written manifest reads back equal", encoded);
  check(up::Validate(again).has_value(), "the written manifest validates");
  return 0;
}
