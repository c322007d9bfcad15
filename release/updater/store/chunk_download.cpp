/*
 * Takes one chunk from a possibly half-filled partial file to verified content in the cache. A
 * download is set up by resume() and then fed in order: head() decides where the body lands and
 * opens the writer, body() appends, end() closes and settles the outcome, verify() judges the
 * bytes and keepChunk() publishes the file. The offset, the bytes received and the total tie these
 * steps together: the file is complete when the first two add up to the third. Another transfer
 * needs restart() first.
 */
#include "release/updater/store/chunk_download.h"

#include <algorithm>
#include <filesystem>

#include "release/updater/failures.h"
#include "release/updater/net/retry.h"
#include "release/updater/platform/platform.h"
#include "release/updater/store/atomic.h"

namespace sk::updater::internal {
namespace {

// Creates the cache directory and gives the resume offset: the partial file's length, or 0 when
// there is none.
Result<std::uint64_t> resumeOffset(const chunkstep::Paths& p, std::uint64_t total) {
  if (auto made = platform::createDirectories(p.cacheDir); !made) return fail(made.error());
  std::uint64_t offset = 0;
  const auto part = examine(p.part);
  // With a total of 1000, a file of 400 bytes resumes at 400 and one of exactly 1000 is kept as
  // whole, while one of 1200 cannot be the start of this chunk and goes.
  if (part.type == Entry::Regular) offset = part.size;
  // A link or anything else in the partial file's place is removed, never written through; so
  // is a file with another hard link, whose other name may lie outside the root.
  if (part.type == Entry::Other || part.links > 1 || offset > total) {
    std::error_code ignored;
    std::filesystem::remove(p.part, ignored);
    offset = 0;
  }
  return offset;
}

}  // namespace

Result<ChunkDownload> ChunkDownload::resume(const Layout& layout, std::string_view server,
                                            std::string_view digest, std::int64_t size,
                                            std::int64_t compressedSize, BufferPool* bodies) {
  if (auto valid = chunkstep::check(digest, size, compressedSize); !valid) {
    return fail(valid.error());
  }
  ChunkDownload d;
  d.digest_ = std::string(digest);
  d.size_ = size;
  d.paths_ = chunkstep::paths(layout, digest);
  d.url_ = std::string(server) + "/chunks/" + d.digest_;
  d.total_ = static_cast<std::uint64_t>(compressedSize);
  d.bodies_ = bodies;
  auto offset = resumeOffset(d.paths_, d.total_);
  if (!offset) return fail(offset.error());
  d.offset_ = *offset;
  return d;
}

std::vector<HttpHeader> ChunkDownload::requestHeaders() const {
  std::vector<HttpHeader> headers{{"Accept-Encoding", "identity"}};
  if (offset_ > 0) headers.push_back({"Range", "bytes=" + std::to_string(offset_) + "-"});
  return headers;
}

bool ChunkDownload::head(const ResponseHead& head) {
  return this->head(head.status(), head.header("Content-Range"), head.header("Retry-After"));
}

bool ChunkDownload::head(int status, const std::optional<std::string>& contentRange,
                         const std::optional<std::string>& retryAfter) {
  if (headSeen_) return !failure_;
  headSeen_ = true;
  status_ = status;
  retryAfter_ = retryAfterOf(retryAfter);
  auto from = chunkstep::acceptResponse(status, contentRange, offset_,
                                        static_cast<std::int64_t>(total_));
  if (!from) {
    failure_ = from.error();
    refused_ = true;
    return false;
  }
  // Must precede the new offset. When resuming at 400, a 200 gives 0 here, so 400 bytes are thrown
  // away; a matching 206 gives 400 and nothing is lost.
  discarded_ = offset_ - *from;
  offset_ = *from;
  auto writer = PartWriter::open(paths_.part, offset_, offset_ == 0);
  if (!writer) {
    failure_ = writer.error();
    return false;
  }
  writer_.emplace(std::move(*writer));
  accepted_ = true;
  if (offset_ == 0) {
    // Room for one byte past the chunk: an overlong body is noticed there.
    const auto room = static_cast<std::size_t>(total_) + 1;
    held_.emplace(bodies_ != nullptr ? bodies_->take(room) : Buffer(room));
    held_->resize(0);
  }
  return true;
}

bool ChunkDownload::body(std::span<const std::uint8_t> data) {
  if (failure_ || !writer_) return false;
  // One byte more than is missing may be written, so that an overlong body is noticed.
  const std::uint64_t limit = total_ - offset_ + 1;
  // With a total of 1000 and an offset of 400 the limit is 601. If 590 bytes are in and 20 more
  // arrive, 11 are taken, the count reaches 601 and the transfer stops; end() then finds 1001
  // instead of 1000.
  const auto taken =
      data.first(static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), limit - received_)));
  if (auto written = writer_->write(taken); !written) {
    failure_ = written.error();
    return false;
  }
  if (held_) {
    // This fits: a body is held just when it starts at 0, where the limit equals the room the
    // buffer was made with.
    std::copy(taken.begin(), taken.end(), held_->data() + held_->size());
    held_->resize(held_->size() + taken.size());
  }
  received_ += taken.size();
  return received_ < limit;
}

Result<void> ChunkDownload::end(const ResponseHead& head, std::optional<Error> transferError) {
  // An answer without a body never reached body(): its head is judged here.
  if (!headSeen_ && head.complete()) this->head(head);
  return end(std::move(transferError));
}

Result<void> ChunkDownload::end(std::optional<Error> transferError) {
  std::optional<Error> closeError;
  if (writer_) {
    if (auto closed = writer_->close(); !closed) closeError = closed.error();
    writer_.reset();
  }
  transient_ = false;
  if (failure_) {
    // A 206 refused is a range that does not match: asking again gets the same answer.
    transient_ = refused_ && status_ != 206 && transientStatus(status_);
    return fail(*failure_);
  }
  if (transferError) {
    transient_ = transientError(*transferError);
    return fail(*transferError);
  }
  if (closeError) return fail(*closeError);
  // Nothing accepted (a transfer that ended without an answer) is nothing received.
  if (!accepted_ || offset_ + received_ != total_) {
    held_.reset();
    // At 900 of 1000 another transfer can bring the rest. At 1001 the file is longer than the
    // chunk, and the next resumeOffset() removes it.
    transient_ = offset_ + received_ < total_;  // ended early; an overlong body is final
    return fail(std::string(failures::kIncompleteChunk) + "; rerun to resume");
  }
  return {};
}

void ChunkDownload::abandon() {
  if (writer_) {
    (void)writer_->close();
    writer_.reset();
  }
  held_.reset();
}

Result<void> ChunkDownload::restart() {
  abandon();
  // The writer must be closed by now, so that the length found here covers what arrived. The held
  // body is gone too: it stands for a start at 0, which the new offset may no longer match.
  auto offset = resumeOffset(paths_, total_);
  if (!offset) return fail(offset.error());
  offset_ = *offset;
  received_ = 0;
  discarded_ = 0;
  headSeen_ = false;
  accepted_ = false;
  failure_.reset();
  status_ = 0;
  refused_ = false;
  transient_ = false;
  retryAfter_.reset();
  return {};
}

Result<void> ChunkDownload::judge(
    const std::function<Result<void>(std::span<const std::uint8_t>)>& judge) {
  std::optional<Buffer> held = std::move(held_);
  // Moving out of an optional leaves it engaged, so it is emptied by hand. The body itself ends
  // with this call, and a later verify() reads the file.
  held_.reset();
  std::vector<std::uint8_t> read;
  std::span<const std::uint8_t> raw;
  if (held) {
    raw = held->span();
  } else {
    auto r = readRegularFile(paths_.part);
    if (!r) return fail(r.error());
    read = std::move(*r);
    raw = read;
  }
  auto judged = judge(raw);
  if (!judged) {
    std::error_code ignored;
    // Left in place, a bad file of full length would count as whole at the next start and fail
    // again without a request.
    std::filesystem::remove(paths_.part, ignored);
    return fail(judged.error());
  }
  return {};
}

Result<std::vector<std::uint8_t>> ChunkDownload::verify(Decoder& decoder) {
  std::vector<std::uint8_t> content;
  auto judged = judge([&](std::span<const std::uint8_t> raw) -> Result<void> {
    auto decoded = decode(raw, digest_, size_, static_cast<std::int64_t>(total_), decoder);
    if (!decoded) return fail(decoded.error());
    content = std::move(*decoded);
    return {};
  });
  if (!judged) return fail(judged.error());
  return content;
}

Result<Buffer> ChunkDownload::verify(Decoder& decoder, BufferPool& pool) {
  // The size was checked in resume(), so the cast keeps its value. On failure the buffer returns
  // to the pool as it goes out of scope.
  Buffer content = pool.take(static_cast<std::size_t>(size_));
  auto judged = judge([&](std::span<const std::uint8_t> raw) {
    return decodeInto(raw, digest_, size_, static_cast<std::int64_t>(total_), decoder,
                      content.span());
  });
  if (!judged) return fail(judged.error());
  return content;
}

Result<void> keepChunk(const chunkstep::Paths& paths) {
  // The data must reach the disk before the new name does; otherwise a power cut could leave a
  // cache entry whose bytes were lost.
  if (auto flushed = flushFile(paths.part); !flushed) return fail(flushed.error());
  return replace(paths.part, paths.cache);
}

}  // namespace sk::updater::internal
