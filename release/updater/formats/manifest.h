#pragma once
// The signed release description: the envelope served as <channel>/latest.json, the manifest
// inside it, and the rules every manifest passes before any of its names or sizes is used.
// Record header: pulls in no third-party library.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "release/updater/formats/json_fields.h"

namespace sk::updater {

// The body of latest.json: the manifest's exact JSON bytes and their Ed25519 signature, both
// written as standard Base64.
struct Envelope {
  std::vector<std::uint8_t> Payload;
  std::vector<std::uint8_t> Signature;

  bool operator==(const Envelope&) const = default;
};

constexpr auto jsonFields(const Envelope*) {
  using json::field;
  return std::tuple{field("payload", &Envelope::Payload), field("signature", &Envelope::Signature)};
}

// One piece of a file, stored compressed under the SHA-256 of its uncompressed content.
struct Chunk {
  std::string SHA256;
  std::int64_t Size = 0;            // uncompressed, 1 .. 4 MiB
  std::int64_t CompressedSize = 0;  // as served, 1 .. 4 MiB + 64 KiB

  bool operator==(const Chunk&) const = default;
};

constexpr auto jsonFields(const Chunk*) {
  using json::field;
  return std::tuple{field("sha256", &Chunk::SHA256), field("size", &Chunk::Size),
                    field("compressed_size", &Chunk::CompressedSize)};
}

// One file of the game: the concatenation of its chunks.
struct File {
  std::string Path;  // relative, '/' separated
  std::int64_t Size = 0;
  std::string SHA256;
  std::vector<Chunk> Chunks;

  bool operator==(const File&) const = default;
};

constexpr auto jsonFields(const File*) {
  using json::field;
  return std::tuple{field("path", &File::Path), field("size", &File::Size),
                    field("sha256", &File::SHA256), field("chunks", &File::Chunks)};
}

struct Manifest {
  std::int64_t Schema = 0;
  std::string Version;
  std::string Channel;
  std::int64_t Sequence = 0;
  std::string Executable;
  std::vector<File> Files;

  bool operator==(const Manifest&) const = default;
};

constexpr auto jsonFields(const Manifest*) {
  using json::field;
  return std::tuple{field("schema", &Manifest::Schema),       field("version", &Manifest::Version),
                    field("channel", &Manifest::Channel),     field("sequence", &Manifest::Sequence),
                    field("executable", &Manifest::Executable), field("files", &Manifest::Files)};
}

// Limits of the format.
inline constexpr std::size_t kMaxEnvelopeBytes = 32u << 20;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kMaxFiles = 10000;
inline constexpr std::int64_t kMaxFileSize = std::int64_t{1} << 40;
inline constexpr std::int64_t kMaxChunkSize = 4 << 20;
inline constexpr std::int64_t kMaxCompressedChunkSize = (4 << 20) + (64 << 10);
inline constexpr std::int64_t kSchema = 1;

// Checks an envelope and returns its manifest: the size limits, the envelope's JSON, the
// Ed25519 signature over the exact payload bytes, the payload decoded strictly (unknown keys
// and wrong types refused; bytes after the first JSON value not examined), then Validate.
// The only way to obtain a Manifest from outside.
Result<Manifest> Verify(std::string_view data, std::span<const std::uint8_t> publicKey);

// The manifest rules, in order; the first failure is returned ("unsupported release metadata",
// "invalid file %q", "invalid chunk", "inconsistent chunk", "file/chunk size mismatch",
// "file/directory collision", "missing game executable"). Linear in files and chunks.
Result<void> Validate(const Manifest& manifest);

// False for a path the launcher must not write: empty, ".release.json", not in normal form,
// absolute, with a backslash, colon or NUL, or with a segment that is "..", ends in a space or
// dot, holds one of < > " | ? *, or is a reserved device name (CON, NUL, PRN, AUX, COM0-9,
// LPT0-9, with or without an extension).
bool safePath(std::string_view path);

// SHA-256 as 64 lowercase hexadecimal digits.
std::string hash(std::span<const std::uint8_t> data);
std::string hash(std::string_view data);

}  // namespace sk::updater
