/*
 * Builds signed releases in memory, makes deliberately altered variants of them, and writes them
 * out as a store. makeRelease splits files into chunks, compresses them, fills the manifest,
 * encodes it as the payload and signs that into an envelope. The variants start from a finished
 * release and change its envelope or payload, and writeStore puts the chunks and the chosen
 * envelope on disk. Helpers that return plain values report errors as test failures, while the
 * store writers return a Result.
 */
#include "tests/support/releases.h"

#include <fstream>

#include <gtest/gtest.h>
#include <zstd.h>

#include "common/text.h"
#include "release/updater/formats/json.h"
#include "tools/publish/publish.h"

namespace sk::test {
namespace {

// The seed counts up from `fill`: 1 gives the bytes 1 to 32, and 101 gives 101 to 132. The same
// keys therefore come out in every run.
KeyPair fromSeed(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(fill + i);
  const publish::SecretKey sk = publish::keyFromSeed(seed);
  KeyPair k;
  k.secretKey = sk.bytes;
  k.publicKey = sk.publicKey();
  return k;
}

// A null pointer selects testKeys.
publish::SecretKey secretOf(const KeyPair* keys) {
  publish::SecretKey sk;
  sk.bytes = (keys != nullptr ? *keys : testKeys()).secretKey;
  return sk;
}

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// On a decoding error the test is marked as failed, yet the caller still gets an envelope and
// carries on with it.
updater::Envelope decodeEnvelope(const std::string& text) {
  updater::Envelope e;
  if (auto r = json::decode(text, e); !r) ADD_FAILURE() << r.error().message();
  return e;
}

}  // namespace

std::string KeyPair::publicHex() const { return hexEncode(publicKey); }

const KeyPair& testKeys() {
  static const KeyPair k = fromSeed(1);
  return k;
}

const KeyPair& otherKeys() {
  static const KeyPair k = fromSeed(101);
  return k;
}

const std::string& Release::chunk(const std::string& digest) const {
  // Static, so the reference returned for an unknown digest stays valid after the call.
  static const std::string empty;
  auto it = chunks.find(digest);
  return it == chunks.end() ? empty : it->second;
}

std::int64_t Release::totalCompressed() const {
  // Keyed by digest, so a repeated chunk counts once: sizes 100, 100 and 40, where the first two
  // are the same chunk, add up to 140.
  std::map<std::string, std::int64_t> distinct;
  for (const auto& f : manifest.Files) {
    for (const auto& c : f.Chunks) distinct[c.SHA256] = c.CompressedSize;
  }
  std::int64_t sum = 0;
  for (const auto& [d, n] : distinct) sum += n;
  return sum;
}

Release makeRelease(const std::vector<TestFile>& files, const ReleaseOptions& options) {
  Release r;
  r.manifest.Schema = updater::kSchema;
  r.manifest.Version = options.version;
  r.manifest.Channel = options.channel;
  r.manifest.Sequence = options.sequence;
  r.manifest.Executable = "Skerriwind.exe";
  // If a path is listed twice, the later content wins.
  for (const auto& f : files) r.files[f.path] = f.content;
  for (const auto& [path, content] : r.files) {  // std::map: byte-wise order
    updater::File file;
    file.Path = path;
    file.Size = static_cast<std::int64_t>(content.size());
    file.SHA256 = updater::hash(content);
    auto rest = bytesOf(content);
    // An empty file skips the loop and is listed with size 0 and no chunks.
    while (!rest.empty()) {
      // With chunkSize 4, a file of 10 bytes becomes pieces of 4, 4 and 2. A chunkSize of 0 leaves
      // the cut to the publishing code.
      const std::size_t len = options.chunkSize > 0 ? std::min(options.chunkSize, rest.size())
                                                    : publish::cutPoint(rest);
      const auto piece = rest.first(len);
      rest = rest.subspan(len);
      updater::Chunk c;
      c.SHA256 = updater::hash(piece);
      c.Size = static_cast<std::int64_t>(len);
      // The digest is that of the uncompressed piece, so equal pieces, even from different files,
      // are compressed and stored once.
      auto it = r.chunks.find(c.SHA256);
      if (it == r.chunks.end()) {
        auto compressed = publish::compressChunk(piece, options.level);
        if (!compressed) {
          ADD_FAILURE() << compressed.error().message();
          return {};
        }
        it = r.chunks.emplace(c.SHA256, std::move(*compressed)).first;
      }
      c.CompressedSize = static_cast<std::int64_t>(it->second.size());
      file.Chunks.push_back(std::move(c));
    }
    r.manifest.Files.push_back(std::move(file));
  }
  // Comes after the last file is added, because the signature covers exactly these payload bytes.
  r.payload = encodeManifest(r.manifest);
  r.envelope = signPayload(r.payload, options.keys);
  return r;
}

Release simpleRelease(std::string_view exeContent, const ReleaseOptions& options) {
  return makeRelease({{"Skerriwind.exe", std::string(exeContent)}}, options);
}

std::string encodeManifest(const updater::Manifest& manifest) { return publish::encodeManifest(manifest); }

std::string signPayload(std::string_view payload, const KeyPair* keys) {
  const auto sig = publish::sign(payload, secretOf(keys));
  return publish::encodeEnvelope(payload, sig);
}

std::string signManifest(const updater::Manifest& manifest, const KeyPair* keys) {
  return signPayload(encodeManifest(manifest), keys);
}

// The signature is taken as given and not checked, so a test can pair a payload with any bytes.
std::string envelopeOf(std::string_view payload, const std::vector<std::uint8_t>& signature) {
  return publish::encodeEnvelope(payload, signature);
}

std::string badSignature(const Release& release) {
  updater::Envelope e = decodeEnvelope(release.envelope);
  // Flipping one bit in the middle keeps the length, so the signature is wrong in value but not in
  // size.
  if (!e.Signature.empty()) e.Signature[e.Signature.size() / 2] ^= 0x01;
  return json::encode(e);
}

std::string tamperedPayload(const Release& release) {
  updater::Envelope e = decodeEnvelope(release.envelope);
  // Change a digit of the sequence: still a valid manifest, no longer the signed one.
  const std::string key = "\"sequence\":";
  std::string payload(e.Payload.begin(), e.Payload.end());
  const auto at = payload.find(key);
  if (at == std::string::npos) {
    ADD_FAILURE() << "payload without a sequence";
    return release.envelope;
  }
  // The first character of the number; this relies on the encoder putting no space after the
  // colon.
  char& digit = payload[at + key.size()];
  // A 9 turns into 8 and other digits go up by one, so 19 becomes 29 and the number keeps its
  // length.
  digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
  e.Payload.assign(payload.begin(), payload.end());
  return json::encode(e);
}

std::string withExtraMember(const Release& release, std::string_view member) {
  std::string payload = release.payload;
  // Goes in before the closing brace: {"a":1} with the member "b":2 becomes {"a":1,"b":2}. The
  // changed text is signed afresh, so the signature matches it. The payload must end in the brace
  // and already hold a member.
  payload.insert(payload.size() - 1, "," + std::string(member));
  return signPayload(payload);
}

std::string envelopeWithExtraMember(const Release& release, std::string_view member) {
  std::string env = release.envelope;
  // The signature covers the payload alone, so it still matches after this change to the envelope
  // around it.
  env.insert(env.size() - 1, "," + std::string(member));
  return env;
}

std::string compress(std::string_view content, int level, int windowLog) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  if (windowLog > 0) ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
  // The bound is large enough for the compressed form of any content of this size; the string is
  // cut to its real length at the end.
  std::string out(ZSTD_compressBound(content.size()), '\0');
  std::size_t n = 0;
  if (windowLog > 0) {
    // Streamed without a pledged size, so the frame declares the window itself rather than
    // the content size.
    ZSTD_inBuffer in{content.data(), content.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    // Starts at 1 only to enter the loop. Each call then returns how much is still to be flushed,
    // with 0 for a finished frame.
    std::size_t left = 1;
    while (left > 0 && !ZSTD_isError(left)) left = ZSTD_compressStream2(c, &o, &in, ZSTD_e_end);
    // An error code is passed on in n, so both branches share the check below.
    n = ZSTD_isError(left) ? left : o.pos;
  } else {
    n = ZSTD_compress2(c, out.data(), out.size(), content.data(), content.size());
  }
  // Freed before that check, so the early return does not leak the context.
  ZSTD_freeCCtx(c);
  if (ZSTD_isError(n)) {
    ADD_FAILURE() << ZSTD_getErrorName(n);
    return {};
  }
  out.resize(n);
  return out;
}

Result<void> writeStore(const std::filesystem::path& store, const Release& release,
                        std::optional<std::string> envelope) {
  std::error_code ec;
  std::filesystem::create_directories(store / "chunks", ec);
  if (!ec) std::filesystem::create_directories(store / release.manifest.Channel, ec);
  if (ec) return fail("create " + store.string() + ": " + ec.message());
  // Chunks are written before the envelope that refers to them, so a client that reads the new
  // latest.json finds them in place. Chunks of earlier releases stay in the store.
  for (const auto& [digest, bytes] : release.chunks) {
    if (auto r = writeChunk(store, digest, bytes); !r) return r;
  }
  return publish::atomicWrite(publish::latestPath(store, release.manifest.Channel),
                              envelope ? *envelope : release.envelope);
}

Result<void> writeChunk(const std::filesystem::path& store, std::string_view digest,
                        std::string_view bytes) {
  std::error_code ec;
  // Repeated here so that a test can call this without writeStore. The bytes are not compared with
  // the digest, which lets a test store content that does not match its name.
  std::filesystem::create_directories(store / "chunks", ec);
  if (ec) return fail("create " + store.string() + ": " + ec.message());
  return publish::atomicWrite(publish::chunkPath(store, digest), bytes);
}

}  // namespace sk::test
