// Checking a published store as the launcher would meet it.
#include <unordered_set>

#include "common/text.h"
#include "tools/publish/publish.h"

namespace sk::publish {

Result<VerifySummary> verifyStore(const std::filesystem::path& store,
                                  std::span<const std::uint8_t> publicKey, std::string_view channel) {
  const auto folder = folderStore(store);
  return verifyRelease(*folder, publicKey, channel);
}

// The order matters: the envelope is verified against the public key before any field of the
// manifest is used, then the channel is compared, and only then are chunks read.
Result<VerifySummary> verifyRelease(Store& store, std::span<const std::uint8_t> publicKey,
                                    std::string_view channel) {
  const std::string latest = store.where(std::string(channel) + "/latest.json");
  // One byte over the launcher's limit, so an oversized envelope meets the launcher's error.
  auto envelope = store.readLatest(channel);
  if (!envelope) return fail(envelope.error());
  if (!*envelope) return fail("cannot read " + latest + ": it does not exist");
  auto manifest = updater::Verify(**envelope, publicKey);
  if (!manifest) return fail(Error::wrap(latest + ": ", manifest.error()));
  // Catches a correctly signed release stored under another channel's name.
  if (manifest->Channel != channel) {
    return fail(latest + ": the release is for channel " + quote(manifest->Channel));
  }

  // Each distinct chunk once, with the first file that names it.
  std::vector<ChunkRef> chunks;
  // The pointers lead into manifest->Files, so the manifest must stay in place until readChunks
  // has returned; it is moved into the summary only after that.
  std::unordered_map<std::string, std::pair<const updater::File*, std::int64_t>> named;
  for (const auto& file : manifest->Files) {
    for (const auto& c : file.Chunks) {
      // emplace refuses a digest it already holds, so a chunk shared by ten files is read and
      // counted once.
      if (named.emplace(c.SHA256, std::pair{&file, c.Size}).second) {
        chunks.push_back({c.SHA256, c.CompressedSize});
      }
    }
  }
  VerifySummary summary;
  // readChunks calls this on the current thread, so summary needs no lock.
  auto r = store.readChunks(chunks, [&](const ChunkRef& c, std::optional<std::string> bytes) -> Result<void> {
    // The lookup cannot fail: each digest in chunks was put into named first.
    const auto& [file, size] = named.at(c.digest);
    if (!bytes) return fail("chunk " + c.digest + " of " + quote(file->Path) + " is missing");
    const auto length = static_cast<std::int64_t>(bytes->size());
    if (length != c.compressedSize) {
      const std::string expected = std::to_string(c.compressedSize);
      // Reading stops one byte past the expected size, so the true length of a longer chunk is
      // unknown and the message gives only the limit.
      return fail("chunk " + c.digest + (length > c.compressedSize
                                             ? " is longer than the manifest's " + expected + " bytes"
                                             : " is " + std::to_string(length) + " bytes, not the manifest's " + expected));
    }
    if (auto checked = checkChunk(*bytes, size, c.digest); !checked) {
      return fail("chunk " + c.digest + ": " + checked.error().message());
    }
    ++summary.chunks;
    summary.compressedBytes += c.compressedSize;
    return {};
  });
  if (!r) return fail(r.error());
  summary.manifest = std::move(*manifest);
  return summary;
}

}  // namespace sk::publish
