// Signing keys, signatures and the written forms of the manifest and the envelope.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sodium.h>

#include "common/text.h"
#include "release/updater/formats/json.h"
#include "tools/publish/publish.h"

namespace sk::publish {
namespace {

// The first line of a key file. keyFileText writes it and readKeyFile demands it, so changing it
// makes existing key files unreadable.
constexpr std::string_view kKeyHeader = "skerriwind release signing key (ed25519 seed)";

void initSodium() {
  // The static runs sodium_init once, even with several threads; a result of 1 means it was
  // already initialised.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no usable random source: nothing can be signed safely
}

}  // namespace

std::array<std::uint8_t, 32> SecretKey::publicKey() const {
  std::array<std::uint8_t, 32> pk{};
  // libsodium's 64-byte secret key is the seed followed by the public key, so the second half is
  // the public key.
  std::copy(bytes.begin() + 32, bytes.end(), pk.begin());
  return pk;
}

std::string SecretKey::publicHex() const { return hexEncode(publicKey()); }

SecretKey keyFromSeed(std::span<const std::uint8_t, 32> seed) {
  initSodium();
  SecretKey key;
  // The call needs a place for the public key, but key.bytes already holds a copy, so this one is
  // dropped.
  std::array<std::uint8_t, 32> pk{};
  crypto_sign_seed_keypair(pk.data(), key.bytes.data(), seed.data());
  return key;
}

SecretKey generateKey() {
  initSodium();
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  SecretKey key = keyFromSeed(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

std::array<std::uint8_t, 64> sign(std::string_view payload, const SecretKey& key) {
  initSodium();
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), key.bytes.data());
  return sig;
}

std::string encodeManifest(const updater::Manifest& manifest) { return json::encode(manifest); }

// The payload goes in byte for byte: the signature covers exactly these bytes, so encoding the
// manifest anew could invalidate it.
std::string encodeEnvelope(std::string_view payload, std::span<const std::uint8_t> signature) {
  updater::Envelope e;
  e.Payload.assign(payload.begin(), payload.end());
  e.Signature.assign(signature.begin(), signature.end());
  return json::encode(e);
}

Result<SecretKey> readKeyFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string name = quote(path.string());
  if (!in) return fail("cannot read key file " + name);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  const std::string header = std::string(kKeyHeader) + "\n";
  if (!content.starts_with(header)) return fail("key file " + name + " is not a release signing key");
  std::string_view hex = std::string_view(content).substr(header.size());
  if (hex.ends_with('\n')) hex.remove_suffix(1);
  auto seed = hexDecode(hex);
  // The size must be checked before the fixed 32-byte span is made, which would read past the end
  // of a shorter seed.
  if (!seed || seed->size() != 32) return fail("key file " + name + " is damaged");
  SecretKey key = keyFromSeed(std::span<const std::uint8_t, 32>(seed->data(), 32));
  sodium_memzero(seed->data(), seed->size());
  return key;
}

// The inverse of readKeyFile: only the seed half is written, as 64 digits, and the public half is
// derived again on reading.
std::string keyFileText(const SecretKey& key) {
  return std::string(kKeyHeader) + "\n" +
         hexEncode(std::span<const std::uint8_t>(key.bytes.data(), 32)) + "\n";
}

}  // namespace sk::publish
