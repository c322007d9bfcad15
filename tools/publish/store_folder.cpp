// The release store in a folder of the local file system.
#include <fstream>
#include <unordered_map>

#include "common/text.h"
#include "release/updater/formats/manifest.h"
#include "tools/publish/publish_internal.h"

namespace sk::publish {
namespace {

namespace fs = std::filesystem;

// The whole file, or nullopt when it does not exist; at most `limit` bytes are read.
Result<std::optional<std::string>> readUpTo(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  // exists returns false both for a missing file and for a failed query; only ec tells them apart.
  if (!fs::exists(path, ec)) {
    if (ec) return fail("cannot read " + quote(path.string()) + ": " + ec.message());
    return std::optional<std::string>{};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + quote(path.string()));
  std::string out;
  char buf[1 << 16];
  // The last read is cut to what the limit still allows, so out never grows past it. With a limit
  // of 70,000 a large file is read as 65,536 and then 4,464 bytes. A shorter file ends the loop by
  // putting the stream in a failed state.
  while (out.size() < limit && in) {
    in.read(buf, static_cast<std::streamsize>(std::min<std::uintmax_t>(sizeof buf, limit - out.size())));
    out.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end of the file sets the eof and fail bits but not bad, so only a real read error
  // is reported here.
  if (in.bad()) return fail("cannot read " + quote(path.string()));
  return std::optional<std::string>{std::move(out)};
}

// Holds nothing but the folder path, so threads calling writeChunk at once share no changing state
// in this object.
class FolderStore final : public Store {
 public:
  explicit FolderStore(fs::path dir) : dir_(std::move(dir)) {}

  std::string name() const override { return quote(dir_.string()); }
  std::string where(std::string_view relative) const override {
    return quote((dir_ / std::string(relative)).string());
  }

  Result<std::optional<std::string>> readLatest(std::string_view channel) override {
    // The extra byte lets the caller tell an envelope over the limit from one exactly at it.
    return readUpTo(latestPath(dir_, channel), updater::kMaxEnvelopeBytes + 1);
  }

  Result<void> beginChunks() override {
    std::error_code ec;
    fs::create_directories(dir_ / "chunks", ec);
    if (ec) return fail("cannot create the store " + quote(dir_.string()) + ": " + ec.message());
    return {};
  }

  std::optional<std::int64_t> storedChunk(const std::string& digest) override {
    std::error_code ec;
    const auto size = fs::file_size(chunkPath(dir_, digest), ec);
    // A missing file, a failed query, an empty file and an oversized one all give the same answer:
    // not stored.
    if (ec || size < 1 || size > static_cast<std::uintmax_t>(updater::kMaxCompressedChunkSize)) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(size);
  }

  Result<void> writeChunk(const std::string& digest, std::string compressed) override {
    return atomicWrite(chunkPath(dir_, digest), compressed);
  }

  Result<void> confirmChunks(const std::unordered_map<std::string, std::int64_t>& chunks) override {
    // The directory is flushed before the sizes are checked, so that the renamed chunk files are
    // on disk under their final names before latest.json refers to them.
    if (auto r = syncDirectory(dir_ / "chunks"); !r) return r;
    for (const auto& [digest, size] : chunks) {
      // An empty optional is unequal to any size, so a missing chunk fails here just as one of the
      // wrong size does.
      if (storedChunk(digest) != size) {
        return fail("chunk " + digest + " is not in the store " + name() + " at its size");
      }
    }
    return {};
  }

  Result<void> writeLatest(std::string_view channel, std::string_view envelope) override {
    std::error_code ec;
    // beginChunks creates only the chunks folder, so the first publish to a channel needs its
    // folder made here.
    fs::create_directories(dir_ / std::string(channel), ec);
    if (ec) return fail("cannot create the store " + quote(dir_.string()) + ": " + ec.message());
    return atomicWrite(latestPath(dir_, channel), envelope);
  }

  Result<void> readChunks(std::span<const ChunkRef> chunks, const ChunkCheck& check) override {
    for (const ChunkRef& c : chunks) {
      // For a chunk of 1,000 bytes at most 1,001 are read, enough for check to notice a longer
      // file.
      auto bytes = readUpTo(chunkPath(dir_, c.digest), static_cast<std::uintmax_t>(c.compressedSize) + 1);
      if (!bytes) return fail(bytes.error());
      if (auto r = check(c, std::move(*bytes)); !r) return r;
    }
    return {};
  }

 private:
  fs::path dir_;
};

}  // namespace

std::unique_ptr<Store> folderStore(const std::filesystem::path& dir) {
  return std::make_unique<FolderStore>(dir);
}

}  // namespace sk::publish
