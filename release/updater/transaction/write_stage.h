#pragma once
// The install pipeline's last stages: the decoded chunks handed to the writer, which writes and
// hashes the files in manifest order, and the keeper, which flushes and renames on a thread of
// its own (chunks into the cache, finished files closed).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "common/context.h"
#include "release/updater/formats/manifest.h"
#include "release/updater/platform/file.h"
#include "release/updater/store/buffers.h"
#include "release/updater/store/chunks.h"
#include "release/updater/transaction/stages.h"

namespace sk::updater::internal {

// Decoded chunks waiting for the writer.
inline constexpr std::size_t kDecodedAhead = 4;

// Flushes and renames, in the order they were handed over, on a thread of its own.
class Keeper {
 public:
  struct KeepChunk {
    chunkstep::Paths paths;
    Position at;
  };
  struct CloseFile {
    NewFile file;
    Position at;
  };

  explicit Keeper(FirstError& errors);
  ~Keeper() { finish(); }
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // The number of the task, for waitFor.
  std::uint64_t add(std::variant<KeepChunk, CloseFile> task);
  // Waits until task `n` is done; false when the context ends or an error before `at` is
  // known first.
  bool waitFor(std::uint64_t n, const Context& context, Position at);
  // Wakes waitFor to look at the errors again.
  void wake();
  // Runs what is left and ends the thread.
  void finish();

 private:
  void run();

  FirstError& errors_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::variant<KeepChunk, CloseFile>> tasks_;
  std::uint64_t added_ = 0;
  std::uint64_t done_ = 0;
  bool closing_ = false;
  std::thread thread_;
};

// Decoded chunks in use at once: those waiting for the writer, the one being decoded and the
// one being written. Their buffers are reused from a pool of this size.
inline constexpr std::size_t kDecodedBuffers = kDecodedAhead + 2;

// Decoded chunks on their way from the decoder to the writer, at most kDecodedAhead at once.
class Handoff {
 public:
  // False when the writer has gone.
  bool push(Buffer content, const Context& context);
  // Nothing when the decoder has ended without another chunk.
  std::optional<Buffer> pop(const Context& context);
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Buffer> queue_;
  bool closed_ = false;
};

// Writes every file of `manifest` under `staging` from the chunks the handoff gives, in
// manifest order: parents created (and added to `parents`), the program file marked executable,
// each file hashed as it is written ("file hash mismatch: %s") and handed to the keeper to be
// flushed and closed. Stops at the first error, recorded at its place.
void writeFiles(const Context& context, const Manifest& manifest,
                const std::filesystem::path& staging, std::set<std::filesystem::path>& parents,
                Handoff& handoff, Keeper& keeper, FirstError& errors);

}  // namespace sk::updater::internal
