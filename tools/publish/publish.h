#pragma once
// The release publisher's library: content-defined chunking, chunk compression, the manifest's
// written form, Ed25519 signing, the store layout and the check of a published store. The
// program skerriwind-publish and the tests' release helper are both built on it.
//
// Store layout (what the launcher's release server serves):
//   <store>/<channel>/latest.json   the signed envelope of the channel's newest release
//   <store>/chunks/<sha256>         one Zstandard frame per chunk, named by the SHA-256 of
//                                   its uncompressed content
// The store is a folder or an S3 bucket (store.h, s3.h). Chunks are written first and confirmed
// present, latest.json last, so an interrupted publish leaves the previous release intact (at
// most some unreferenced chunks).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "release/updater/formats/manifest.h"
#include "tools/publish/store.h"

namespace sk::publish {

// ---- chunking ----

struct ChunkLimits {
  std::size_t minSize = 256 << 10;
  std::size_t normalSize = 1 << 20;  // cut points become likelier past this length
  std::size_t maxSize = 4 << 20;     // the format's limit
};

// The length of the first chunk of `data` by a gear rolling hash (FastCDC with normalised
// chunking): the cut depends only on the bytes around it, so an insertion early in a file changes
// only the chunks around it. `data` must hold at least maxSize bytes unless it is the rest of the
// stream. Returns data.size() when that is at most minSize.
std::size_t cutPoint(std::span<const std::uint8_t> data, const ChunkLimits& limits = {});

// ---- compression ----

inline constexpr int kDefaultLevel = 19;
inline constexpr int kWindowLog = 22;  // frames declare at most a 4 MiB window

// One Zstandard frame of `data` with the content size in its header and a window of at most
// 2^windowLog bytes.
Result<std::string> compressChunk(std::span<const std::uint8_t> data, int level = kDefaultLevel,
                                  int windowLog = kWindowLog);
// The level that probes whether a chunk compresses at all, and the share (1/kProbeGain) it must
// save for the chunk to be compressed again at the higher level.
inline constexpr int kProbeLevel = 1;
inline constexpr std::size_t kProbeGain = 32;
// The frame a chunk is stored as: compressed at `level` when a level-1 frame of it saves at least
// 1/32 of its size, else that level-1 frame (data that does not compress: Zstandard keeps it in
// raw blocks). At `level` 1 the probe is the frame.
Result<std::string> compressForStore(std::span<const std::uint8_t> data, int level = kDefaultLevel);
// Decodes one chunk as the launcher does (window at most 4 MiB, output at most `size` + 1 bytes)
// and checks its size and digest. The error says what is wrong.
Result<void> checkChunk(std::string_view compressed, std::int64_t size, std::string_view digest);

// ---- keys and signing ----

struct SecretKey {
  std::array<std::uint8_t, 64> bytes{};  // libsodium's form: seed, then public key
  std::array<std::uint8_t, 32> publicKey() const;
  std::string publicHex() const;
};

SecretKey keyFromSeed(std::span<const std::uint8_t, 32> seed);
SecretKey generateKey();
std::array<std::uint8_t, 64> sign(std::string_view payload, const SecretKey& key);

// The payload JSON of a manifest (compact, in the records' key order).
std::string encodeManifest(const updater::Manifest& manifest);
// {"payload":"<Base64>","signature":"<Base64>"}
std::string encodeEnvelope(std::string_view payload, std::span<const std::uint8_t> signature);

// Key files: two lines, a fixed header and the 32-byte seed in hexadecimal. Written with
// owner-only permissions; never replaced unless `force`.
Result<void> writeKeyFile(const std::filesystem::path& path, const SecretKey& key, bool force);
Result<SecretKey> readKeyFile(const std::filesystem::path& path);

// ---- store ----

// Writes `bytes` to `target` through the updater's atomic write: a temporary file in the same
// directory, flushed to stable storage and renamed over the target durably. Failures carry the
// system's text.
Result<void> atomicWrite(const std::filesystem::path& target, std::string_view bytes);
// Flushes a directory's entries (no-op where the platform has no such call).
Result<void> syncDirectory(const std::filesystem::path& dir);

std::filesystem::path latestPath(const std::filesystem::path& store, std::string_view channel);
std::filesystem::path chunkPath(const std::filesystem::path& store, std::string_view digest);

// The sequence of the channel's published release, or nullopt when the channel has none.
Result<std::optional<std::int64_t>> publishedSequence(Store& store, std::string_view channel);

// ---- publishing a game folder ----

struct PublishOptions {
  std::filesystem::path store;  // publishFolder's store; publishRelease takes a Store
  std::string channel;
  std::string version;
  std::optional<std::int64_t> sequence;  // default: one more than the published one
  int level = kDefaultLevel;
  unsigned threads = 0;  // compression threads; 0: one per core
  // Called from the publishing thread with bytes read so far and the total.
  std::function<void(std::int64_t done, std::int64_t total)> progress;
};

struct PublishSummary {
  updater::Manifest manifest;
  std::int64_t files = 0;
  std::int64_t bytes = 0;       // size of the game
  std::int64_t chunks = 0;      // distinct chunks
  std::int64_t newChunks = 0;   // compressed and stored by this publish
  std::int64_t newBytes = 0;    // compressed bytes of the new chunks
  std::int64_t newRawBytes = 0; // their uncompressed bytes
  std::int64_t reusedBytes = 0; // compressed bytes of chunks the store already held
  std::string envelopeHash;     // SHA-256 of latest.json
};

// Publishes `gameDir` as a new release of options.channel. Every rule of the launcher's
// Validate is checked before anything is written; the launcher's reason is the error.
Result<PublishSummary> publishFolder(const std::filesystem::path& gameDir, const SecretKey& key,
                                     const PublishOptions& options);
// The same into any store: chunks first, confirmed present, then latest.json.
Result<PublishSummary> publishRelease(const std::filesystem::path& gameDir, const SecretKey& key,
                                      const PublishOptions& options, Store& store);

// ---- verifying a store ----

struct VerifySummary {
  updater::Manifest manifest;
  std::int64_t chunks = 0;
  std::int64_t compressedBytes = 0;
};

// Checks <store>/<channel>/latest.json as the launcher does (size, signature, manifest rules, the
// channel it is published under) and then every distinct chunk: present, of its compressed size,
// decoding to its size and digest.
Result<VerifySummary> verifyStore(const std::filesystem::path& store,
                                  std::span<const std::uint8_t> publicKey, std::string_view channel);
Result<VerifySummary> verifyRelease(Store& store, std::span<const std::uint8_t> publicKey,
                                    std::string_view channel);

}  // namespace sk::publish
