// Checking a published store as the launcher would meet it.
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "common/text.h"
#include "tools/publish/publish.h"

namespace sk::publish {
namespace {

Result<std::string> readAll(const std::filesystem::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("cannot read " + quote(path.string()) + ": " + ec.message());
  if (size > limit) return fail(quote(path.string()) + " is larger than " + std::to_string(limit) + " bytes");
  std::ifstream in(path, std::ios::binary);
  std::string out(static_cast<std::size_t>(size), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  if (!in || in.gcount() != static_cast<std::streamsize>(size)) {
    return fail("cannot read " + quote(path.string()));
  }
  return out;
}

}  // namespace

Result<VerifySummary> verifyStore(const std::filesystem::path& store,
                                  std::span<const std::uint8_t> publicKey, std::string_view channel) {
  const auto latest = latestPath(store, channel);
  // One byte over the launcher's limit, so an oversized envelope meets the launcher's error.
  auto envelope = readAll(latest, updater::kMaxEnvelopeBytes + 1);
  if (!envelope) return fail(envelope.error());
  auto manifest = updater::Verify(*envelope, publicKey);
  if (!manifest) {
    return fail(Error::wrap(quote(latest.string()) + ": ", manifest.error()));
  }
  if (manifest->Channel != channel) {
    return fail(quote(latest.string()) + ": the release is for channel " + quote(manifest->Channel));
  }
  VerifySummary summary;
  std::unordered_set<std::string_view> seen;
  for (const auto& file : manifest->Files) {
    for (const auto& c : file.Chunks) {
      if (!seen.insert(c.SHA256).second) continue;
      const auto path = chunkPath(store, c.SHA256);
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      if (ec) return fail("chunk " + c.SHA256 + " of " + quote(file.Path) + " is missing");
      if (static_cast<std::int64_t>(size) != c.CompressedSize) {
        return fail("chunk " + c.SHA256 + " is " + std::to_string(size) + " bytes, the manifest says " +
                    std::to_string(c.CompressedSize));
      }
      auto bytes = readAll(path, static_cast<std::uintmax_t>(c.CompressedSize));
      if (!bytes) return fail(bytes.error());
      if (auto r = checkChunk(*bytes, c.Size, c.SHA256); !r) {
        return fail("chunk " + c.SHA256 + ": " + r.error().message());
      }
      ++summary.chunks;
      summary.compressedBytes += c.CompressedSize;
    }
  }
  summary.manifest = std::move(*manifest);
  return summary;
}

}  // namespace sk::publish
