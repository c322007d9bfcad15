#pragma once
// One chunk's download into its partial file <Root>/cache/<digest>.part: from the resume
// offset, through the answer's checks and the writing of the body, to the final judgement
// (length, decoding, SHA-256) and the rename into the cache. The transfer itself belongs to the
// caller: a ChunkDownload is fed with what the HTTP client delivers (the answer's head, the body
// as it arrives, the end of the transfer), so that one request read as a stream and many
// requests in flight in one batch share these steps.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "release/updater/config.h"
#include "release/updater/net/http_head.h"
#include "release/updater/platform/file.h"
#include "release/updater/store/buffers.h"
#include "release/updater/store/chunks.h"

namespace sk::updater::internal {

class ChunkDownload {
 public:
  // Checks the chunk ("invalid chunk"), creates the cache directory and finds where the
  // download resumes: at the partial file's length, or at 0 when there is none (a partial file
  // longer than the chunk, a file with another hard link, or anything not a regular file in
  // its place is removed, never written through).
  // The chunk is fetched from <server>/chunks/<digest>. A body that starts at 0 is also held in
  // memory for the judgement, in a buffer from `bodies` when given.
  static Result<ChunkDownload> resume(const Layout& layout, std::string_view server,
                                      std::string_view digest, std::int64_t size,
                                      std::int64_t compressedSize, BufferPool* bodies = nullptr);

  ChunkDownload(ChunkDownload&&) noexcept = default;
  ChunkDownload& operator=(ChunkDownload&&) noexcept = default;

  const chunkstep::Paths& paths() const { return paths_; }
  const std::string& url() const { return url_; }
  // The partial file already holds the whole chunk: no request is needed, only the judgement.
  bool whole() const { return offset_ == total_; }
  // The headers of the request: no transfer compression, and a Range from the resume offset.
  std::vector<HttpHeader> requestHeaders() const;

  // The answer's head: a 200 starts the partial file over, a 206 with the exact Content-Range
  // continues it; anything else is "chunk HTTP/range mismatch: %d" and leaves the file alone.
  // False when the transfer should stop (refused, or the partial file could not be opened).
  bool head(const ResponseHead& head);
  bool head(int status, const std::optional<std::string>& contentRange,
            const std::optional<std::string>& retryAfter = std::nullopt);
  bool headSeen() const { return headSeen_; }
  // Bytes of the body, written to the partial file. False when the transfer should stop: a
  // failure, or one byte past the chunk's end (an overlong body is noticed, never written on).
  bool body(std::span<const std::uint8_t> data);
  // The transfer has ended, with its own error when it failed. Closes the partial file and
  // gives the outcome: the answer's refusal, the partial file's failure, the transfer's error,
  // the close's, or "incomplete chunk; rerun to resume" when the file does not end where the
  // chunk does. `head` is the answer's head as the transfer saw it, for an answer without body.
  Result<void> end(const ResponseHead& head, std::optional<Error> transferError);
  Result<void> end(std::optional<Error> transferError);
  // Stops without judging: the partial file is closed and keeps what arrived.
  void abandon();

  // After end() failed: whether another transfer may not meet the failure (a network failure,
  // a body that ended early, a status such as 503 that says "not now"). A refused range, a
  // status that says "never" (404, 403, ...), a disk error or an overlong body is final.
  bool transient() const { return transient_; }
  // The wait the answer's Retry-After asked for, if any.
  std::optional<std::chrono::seconds> retryAfter() const { return retryAfter_; }
  // The answer's status; 0 before an answer.
  int status() const { return status_; }

  // The answer was accepted and its body went to the partial file: a download to report.
  bool accepted() const { return accepted_; }
  // Bytes of this transfer written to the partial file.
  std::uint64_t received() const { return received_; }
  // Bytes the partial file held that this transfer's answer threw away: a 200 to a Range starts
  // the file over. What was counted for them (held, or received by earlier transfers) is gone.
  std::uint64_t discarded() const { return discarded_; }

  // Prepares another transfer after one has ended: the resume offset is taken again from the
  // partial file, as at the start.
  Result<void> restart();

  // The final judgement of a complete partial file: decodes it (from the bytes held when the
  // body came whole from the start, else read from the file) into exactly the chunk's content.
  // A chunk that fails is deleted. Errors: decode's, or a file system error.
  Result<std::vector<std::uint8_t>> verify(Decoder& decoder);
  // The same, decoded into a buffer from `pool`.
  Result<Buffer> verify(Decoder& decoder, BufferPool& pool);
  // Frees the body held in memory; verify() then reads the partial file.
  void dropHeldBody() { held_.reset(); }

 private:
  ChunkDownload() = default;
  // Judges the compressed bytes (held, else read from the partial file) with `judge`; a chunk
  // that fails is deleted.
  Result<void> judge(const std::function<Result<void>(std::span<const std::uint8_t>)>& judge);

  std::string digest_;
  std::int64_t size_ = 0;
  chunkstep::Paths paths_;
  std::string url_;
  std::uint64_t total_ = 0;   // the compressed size
  std::uint64_t offset_ = 0;  // where the body starts in the partial file
  std::uint64_t received_ = 0;
  std::uint64_t discarded_ = 0;
  bool headSeen_ = false;
  int status_ = 0;
  bool refused_ = false;  // the answer's status or range was refused
  bool transient_ = false;
  std::optional<std::chrono::seconds> retryAfter_;
  bool accepted_ = false;
  std::optional<Error> failure_;  // the answer refused, or the partial file not writable
  std::optional<PartWriter> writer_;
  BufferPool* bodies_ = nullptr;
  std::optional<Buffer> held_;  // the whole body, when it started at 0
};

// Flushes a verified partial file and renames it into the cache.
Result<void> keepChunk(const chunkstep::Paths& paths);

}  // namespace sk::updater::internal
