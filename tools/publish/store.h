#pragma once
// Where a release store lives: a folder (FolderStore) or an S3 bucket (tools/publish/s3.h). The
// publisher and the store check speak only to this interface, in this order when publishing:
// readLatest, beginChunks, storedChunk / writeChunk, confirmChunks, and writeLatest last.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"

namespace sk::publish {

// One chunk as the manifest names it.
struct ChunkRef {
  std::string digest;
  std::int64_t compressedSize = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // The store as messages name it, and a file in it (`relative` is '/' separated).
  virtual std::string name() const = 0;
  virtual std::string where(std::string_view relative) const = 0;

  // <channel>/latest.json as stored (at most 32 MiB + 1 bytes are read), or nullopt when the
  // channel has none.
  virtual Result<std::optional<std::string>> readLatest(std::string_view channel) = 0;

  // Prepares the store for chunk writes and learns which chunks it holds.
  virtual Result<void> beginChunks() = 0;
  // The compressed size of the stored chunk `digest`, or nullopt when the store lacks it or
  // holds a copy of a size no chunk can have. After beginChunks, from the publishing thread.
  virtual std::optional<std::int64_t> storedChunk(const std::string& digest) = 0;
  // Stores one compressed chunk. May return before the chunk is stored; a failure then shows in a
  // later call or in confirmChunks. Called from several threads at once.
  virtual Result<void> writeChunk(const std::string& digest, std::string compressed) = 0;
  // Waits for every chunk write, then confirms that the store holds each of `chunks` (digest to
  // compressed size) at that size. Nothing names a chunk before this has succeeded.
  virtual Result<void> confirmChunks(const std::unordered_map<std::string, std::int64_t>& chunks) = 0;
  // Replaces <channel>/latest.json: the last write of a publish.
  virtual Result<void> writeLatest(std::string_view channel, std::string_view envelope) = 0;

  // Reads each chunk (at most its compressed size + 1 bytes) and hands it to `check` on the
  // calling thread, nullopt when the store lacks it, in any order; ends at the first error.
  using ChunkCheck = std::function<Result<void>(const ChunkRef&, std::optional<std::string>)>;
  virtual Result<void> readChunks(std::span<const ChunkRef> chunks, const ChunkCheck& check) = 0;
};

// The store in a folder: <dir>/<channel>/latest.json and <dir>/chunks/<digest>, every file written
// under a temporary name, flushed and renamed.
std::unique_ptr<Store> folderStore(const std::filesystem::path& dir);

}  // namespace sk::publish
