#pragma once
// Signed test releases, made by the same code as the release publisher, and deliberately broken
// variants of them, so that tests never hand-write manifests or envelopes.
//
//   auto r = sk::test::makeRelease({{"Skerriwind.exe", "game"}, {"data/a.bin", bytes}});
//   ASSERT_TRUE(sk::test::writeStore(dir, r));           // <dir>/stable/latest.json, <dir>/chunks/*
//   Config c; c.PublicKey = sk::test::testKeys().publicKey;
//
//   auto m = r.manifest;                                 // edit freely, then sign it as it is:
//   m.Files[0].Chunks[0].CompressedSize += 1;
//   std::string env = sk::test::signManifest(m);         // no validation: broken on purpose
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "release/updater/formats/manifest.h"

namespace sk::test {

// An Ed25519 key pair made from a fixed seed: the same keys in every run.
struct KeyPair {
  std::array<std::uint8_t, 32> publicKey{};
  std::array<std::uint8_t, 64> secretKey{};  // libsodium's form: seed followed by public key
  std::vector<std::uint8_t> publicBytes() const { return {publicKey.begin(), publicKey.end()}; }
  std::string publicHex() const;  // 64 lowercase hexadecimal digits
};
// The key the tests' releases are signed with.
const KeyPair& testKeys();
// Another valid key pair (a release signed by someone else).
const KeyPair& otherKeys();

struct TestFile {
  std::string path;     // manifest path, '/' separated
  std::string content;  // the file's bytes
};

struct ReleaseOptions {
  std::string channel = "stable";
  std::string version = "1.0.0";
  std::int64_t sequence = 1;
  // 0: content-defined chunks as the publisher cuts them (at least 256 KiB each, so small
  // files are one chunk). Otherwise fixed chunks of this many bytes, to get many small chunks.
  std::size_t chunkSize = 0;
  int level = 3;  // Zstandard level of the stored chunks
  const KeyPair* keys = nullptr;  // nullptr: testKeys()
};

// A release as the server publishes it.
struct Release {
  updater::Manifest manifest;
  std::string payload;   // the signed manifest JSON, exactly as in the envelope
  std::string envelope;  // the bytes of <channel>/latest.json
  std::map<std::string, std::string> chunks;  // digest -> compressed chunk as served
  std::map<std::string, std::string> files;   // path -> content

  // The compressed bytes of the chunk with this digest (empty when unknown).
  const std::string& chunk(const std::string& digest) const;
  // The sum of CompressedSize over the distinct chunk digests of the manifest.
  std::int64_t totalCompressed() const;
};

// Builds and signs a release from in-memory files (any order: the manifest is sorted). Nothing
// is validated, so a release with names the launcher refuses can be made too.
Release makeRelease(const std::vector<TestFile>& files, const ReleaseOptions& options = {});
// The smallest valid release: one executable file with this content.
Release simpleRelease(std::string_view exeContent = "game v1", const ReleaseOptions& options = {});

// The manifest's payload JSON as the publisher writes it (compact, key order of the records).
std::string encodeManifest(const updater::Manifest& manifest);
// An envelope over exactly these payload bytes, signed with `keys` (default testKeys()).
std::string signPayload(std::string_view payload, const KeyPair* keys = nullptr);
// encodeManifest + signPayload, without any validation.
std::string signManifest(const updater::Manifest& manifest, const KeyPair* keys = nullptr);
// An envelope from raw parts: any payload, any signature bytes (wrong lengths included).
std::string envelopeOf(std::string_view payload, const std::vector<std::uint8_t>& signature);

// ---- broken variants ----

// The same envelope with one bit of the signature flipped.
std::string badSignature(const Release& release);
// The payload changed by one byte after signing (the signature no longer matches).
std::string tamperedPayload(const Release& release);
// The payload with an extra member inserted before its closing brace (e.g. `"notes":"x"`),
// correctly signed.
std::string withExtraMember(const Release& release, std::string_view member);
// The envelope with an extra member of its own (outside the signed payload).
std::string envelopeWithExtraMember(const Release& release, std::string_view member);

// A Zstandard frame of `content` at `level`; windowLog 0 lets the library choose. A frame that
// declares a window larger than the updater accepts: compress(content, 3, 23) with content
// over 4 MiB.
std::string compress(std::string_view content, int level = 3, int windowLog = 0);

// ---- store layout ----

// Writes <store>/<channel>/latest.json (the release's envelope, or `envelope` when given) and
// <store>/chunks/<digest> for every chunk. Existing chunks are overwritten.
Result<void> writeStore(const std::filesystem::path& store, const Release& release,
                        std::optional<std::string> envelope = std::nullopt);
// Writes one chunk file under <store>/chunks (for serving damaged chunks).
Result<void> writeChunk(const std::filesystem::path& store, std::string_view digest,
                        std::string_view bytes);

}  // namespace sk::test
