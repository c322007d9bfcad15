// The signed envelope as served: Verify never reads past the input, never accepts what the
// JSON decoder refuses, and its quick path for the publisher's own layout reads the same
// envelope as the general decoder (a signature check is reached exactly when the envelope
// decodes, so a difference shows as a different error).
#include <array>
#include <string>

#include "fuzz/fuzz_support.h"
#include "release/updater/formats/json.h"
#include "release/updater/formats/manifest.h"

namespace {

using sk::fuzz::check;

// A key no input is signed with: every envelope that decodes fails its signature.
constexpr std::array<std::uint8_t, 32> kKey = {
    0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
    0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = sk::fuzz::text(data, size);
  const auto verified = sk::updater::Verify(input, kKey);
  check(!verified, "an envelope not signed with the key is refused");

  sk::updater::Envelope envelope;
  const bool decodes =
      sk::json::decode(input, envelope, sk::json::Mode::Lenient, sk::json::Trailing::Refuse).has_value();
  const bool signatureReached = verified.error().message() == "release signature is invalid";
  check(decodes == signatureReached, "the signature is checked exactly when the envelope decodes",
        verified.error().message());
  if (!decodes) check(verified.error().is(sk::ErrorKind::Decode), "a decoding failure is the decoder's");

  // A wrong key length is refused before anything is read.
  const auto shortKey = sk::updater::Verify(input, std::span(kKey).first(31));
  check(!shortKey && shortKey.error().message() == "invalid manifest or public key", "short key refused");
  return 0;
}
