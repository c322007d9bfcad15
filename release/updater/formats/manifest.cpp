#include "release/updater/formats/manifest.h"

#include <unordered_map>
#include <unordered_set>

#include <sodium.h>

#include "common/text.h"
#include "release/updater/formats/json.h"
#include "release/updater/state.h"
#include "release/updater/failures.h"

namespace sk::updater {
namespace {

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool signatureValid(const Envelope& envelope, std::span<const std::uint8_t> publicKey) {
  if (envelope.Signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
    return false;
  }
  if (!sodiumReady()) return false;
  // libsodium refuses a non-canonical S (S >= L), small-order or non-canonical keys and R.
  return crypto_sign_verify_detached(envelope.Signature.data(), envelope.Payload.data(),
                                     envelope.Payload.size(), publicKey.data()) == 0;
}

// Names Windows opens as devices rather than files, judged by the part of the segment before
// its first dot with trailing spaces dropped ("NUL .txt" is the device NUL): CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, and COM or LPT followed by one digit 0-9 or a superscript one, two or
// three. Only ASCII letters can upper-case to the letters of these names, so ASCII upper case
// is enough.
bool isReservedBase(std::string_view segment) {
  std::string base(segment.substr(0, segment.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (base == "CON" || base == "NUL" || base == "PRN" || base == "AUX" || base == "CONIN$" ||
      base == "CONOUT$") {
    return true;
  }
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(base).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00b9" ||
         digit == "\u00b2" || digit == "\u00b3";
}

// A lower-case path with a hash that its parents' hashes are computed from in one pass, so
// that the parent walk costs O(length) per path whatever the depth.
struct PathKey {
  std::string_view text;
  std::uint64_t hash;
  bool operator==(const PathKey& o) const { return hash == o.hash && text == o.text; }
};
struct PathKeyHash {
  std::size_t operator()(const PathKey& k) const noexcept { return static_cast<std::size_t>(k.hash); }
};

// FNV-1a over the bytes: prefix hashes come for free while scanning.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

std::uint64_t fnv(std::string_view s) {
  std::uint64_t h = kFnvOffset;
  for (unsigned char c : s) h = (h ^ c) * kFnvPrime;
  return h;
}

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The envelope exactly as the publisher writes it, {"payload":"...","signature":"..."} with
// white space around it, is decoded directly: its strings can hold no escapes, so the result is
// the one the JSON decoder gives, without pushing megabytes through its lexer byte by byte.
// Anything else (other keys, order, spacing, escapes) returns false and takes the general path.
bool decodeCanonicalEnvelope(std::string_view data, Envelope& out) {
  while (!data.empty() && isJsonSpace(data.front())) data.remove_prefix(1);
  while (!data.empty() && isJsonSpace(data.back())) data.remove_suffix(1);
  auto take = [&](std::string_view literal) {
    if (!data.starts_with(literal)) return false;
    data.remove_prefix(literal.size());
    return true;
  };
  auto base64 = [&](std::vector<std::uint8_t>& into) {
    std::size_t n = 0;
    while (n < data.size() && isBase64Char(data[n])) ++n;
    auto bytes = base64Decode(data.substr(0, n));
    if (!bytes) return false;
    into = std::move(*bytes);
    data.remove_prefix(n);
    return true;
  };
  return take(R"({"payload":")") && base64(out.Payload) && take(R"(","signature":")") &&
         base64(out.Signature) && take(R"("})") && data.empty();
}

}  // namespace

bool safePath(std::string_view path) {
  if (path.empty() || path == ".release.json") return false;
  // Backslash, colon and NUL anywhere.
  for (char c : path) {
    if (c == '\\' || c == ':' || c == '\0') return false;
  }
  // An empty segment means a leading '/', a repeated '/' or a trailing '/': the path is absolute
  // or not in normal form. "." and ".." segments (the other forms normalisation would change)
  // are refused below by the segment rules.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view seg = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (seg.empty() || seg == "..") return false;
    if (seg.back() == ' ' || seg.back() == '.') return false;
    if (seg.find_first_of("<>\"|?*") != std::string_view::npos) return false;
    if (isReservedBase(seg)) return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

Result<void> Validate(const Manifest& m) {
  if (m.Schema != kSchema || !namePattern.matches(m.Version) ||
      (m.Channel != "stable" && m.Channel != "beta") || m.Sequence < 1 ||
      m.Executable != layout::kExecutable || m.Files.empty() || m.Files.size() > kMaxFiles) {
    return fail(std::string(failures::kUnsupportedRelease) + " metadata");
  }

  std::vector<std::string> lowered;  // owns the keys of `seen`; reserved so views stay valid
  lowered.reserve(m.Files.size());
  std::unordered_set<PathKey, PathKeyHash> seen;
  seen.reserve(m.Files.size());
  struct Sizes {
    std::int64_t size, compressed;
  };
  std::unordered_map<std::string_view, Sizes> chunks;
  std::string_view previous;
  bool executableFound = false;

  for (const File& f : m.Files) {
    std::string lower = unicodeLower(f.Path);
    const std::uint64_t h = fnv(lower);
    const bool valid = safePath(f.Path) && std::string_view(f.Path) > previous &&
                       !seen.contains(PathKey{lower, h}) && f.Size >= 0 && f.Size <= kMaxFileSize &&
                       hashPattern.matches(f.SHA256);
    if (!valid) return fail(std::string(failures::kInvalidFile) + " " + quote(f.Path));
    lowered.push_back(std::move(lower));
    seen.insert(PathKey{lowered.back(), h});
    if (f.Path == m.Executable) executableFound = true;

    std::int64_t sum = 0;
    for (const Chunk& c : f.Chunks) {
      if (!hashPattern.matches(c.SHA256) || c.Size < 1 || c.Size > kMaxChunkSize ||
          c.CompressedSize < 1 || c.CompressedSize > kMaxCompressedChunkSize) {
        return fail(std::string(failures::kInvalidChunk));
      }
      auto [it, added] = chunks.try_emplace(c.SHA256, Sizes{c.Size, c.CompressedSize});
      if (!added && (it->second.size != c.Size || it->second.compressed != c.CompressedSize)) {
        return fail("inconsistent chunk");
      }
      sum += c.Size;  // at most 4 MiB per chunk and a bounded count: no overflow
    }
    if (sum != f.Size) return fail("file/chunk " + std::string(failures::kSizeMismatch));
    previous = f.Path;
  }

  // A file path that is also a parent directory of another file.
  for (const std::string& path : lowered) {
    std::uint64_t h = kFnvOffset;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '/' && seen.contains(PathKey{std::string_view(path).substr(0, i), h})) {
        return fail("file/directory collision");
      }
      h = (h ^ static_cast<unsigned char>(path[i])) * kFnvPrime;
    }
  }

  if (!executableFound) return fail("missing game executable");
  return {};
}

Result<Manifest> Verify(std::string_view data, std::span<const std::uint8_t> publicKey) {
  if (data.size() > kMaxEnvelopeBytes || publicKey.size() != kPublicKeyBytes) {
    return fail("invalid manifest or public key");
  }
  Envelope envelope;
  if (!decodeCanonicalEnvelope(data, envelope)) {
    envelope = {};
    if (auto r = json::decode(data, envelope, json::Mode::Lenient, json::Trailing::Refuse); !r) {
      return fail(r.error());
    }
  }
  if (!signatureValid(envelope, publicKey)) {
    return fail("release " + std::string(failures::kSignature) + " is invalid");
  }

  Manifest manifest;
  const std::string_view payload(reinterpret_cast<const char*>(envelope.Payload.data()),
                                 envelope.Payload.size());
  if (auto r = json::decode(payload, manifest, json::Mode::Strict, json::Trailing::Ignore); !r) {
    return fail(r.error());
  }
  if (auto r = Validate(manifest); !r) return fail(r.error());
  return manifest;
}

}  // namespace sk::updater
