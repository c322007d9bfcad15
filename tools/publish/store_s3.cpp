// The release store in an S3 bucket: chunks uploaded several at a time, confirmed by listing the
// bucket, and latest.json written last.
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "common/text.h"
#include "release/updater/formats/manifest.h"
#include "tools/publish/s3_client.h"

namespace sk::publish {
namespace {

// A chunk is stored under its digest, so its content does not change and may be cached for a year.
// latest.json is replaced by each publish, so caches must ask again before reusing it.
constexpr std::string_view kChunkCache = "Cache-Control: public, max-age=31536000, immutable";
constexpr std::string_view kLatestCache = "Cache-Control: no-cache";

bool isDigest(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool success(long status) { return status >= 200 && status < 300; }

// A missing object, as opposed to a missing bucket.
bool missingObject(const S3Reply& reply) {
  // A missing bucket stays an error, so a wrong bucket name is not read as a channel without a
  // release.
  return reply.status == 404 && s3ErrorCode(reply) != "NoSuchBucket";
}

// Uploads finish in callbacks from the client while the publisher's threads go on. mu_ guards
// queuedBytes_, pendingWrites_, writeError_ and the upload counters in stats_. stored_ is outside
// that lock and belongs to the publishing thread.
class S3StoreImpl final : public S3Store {
 public:
  // The client is built from the settings_ and stats_ members, which are declared before it and so
  // already exist; the settings parameter has been moved from by then.
  explicit S3StoreImpl(S3Settings settings)
      : settings_(std::move(settings)), client_(std::make_unique<S3Client>(settings_, &stats_)) {}

  ~S3StoreImpl() override {
    // Let running uploads end before the members they report to go away.
    client_.reset();
  }

  const TransferStats& stats() const override { return stats_; }

  std::string name() const override {
    return "s3://" + settings_.bucket + (settings_.prefix.empty() ? "" : "/" + settings_.prefix);
  }
  std::string where(std::string_view relative) const override {
    return quote(name() + "/" + std::string(relative));
  }

  Result<std::optional<std::string>> readLatest(std::string_view channel) override {
    S3Request request{.key = key(std::string(channel) + "/latest.json"), .maxBody = updater::kMaxEnvelopeBytes};
    auto reply = client_->perform(request);
    if (!reply) return fail(reply.error());
    if (reply->status == 200) return std::optional<std::string>{std::move(reply->body)};
    if (missingObject(*reply)) return std::optional<std::string>{};
    return fail(s3Failure(settings_, request, *reply));
  }

  Result<void> beginChunks() override {
    auto listed = listChunks();
    if (!listed) return fail(listed.error());
    stored_ = std::move(*listed);
    return {};
  }

  // Answers from the listing that beginChunks took, without a request, so chunks uploaded since
  // then do not show. A size outside the permitted range counts as absent.
  std::optional<std::int64_t> storedChunk(const std::string& digest) override {
    const auto it = stored_.find(digest);
    if (it == stored_.end() || it->second < 1 || it->second > updater::kMaxCompressedChunkSize) {
      return std::nullopt;
    }
    return it->second;
  }

  Result<void> writeChunk(const std::string& digest, std::string compressed) override {
    // The size is taken before the bytes are moved into the request; the callback later subtracts
    // this same value.
    const auto size = static_cast<std::int64_t>(compressed.size());
    {
      // Compression may run ahead of the uploads only this far.
      std::unique_lock lock(mu_);
      // The limit is tested before this chunk is added, so the queue may pass it by less than one
      // chunk. An upload error also ends the wait, otherwise threads could stay blocked behind a
      // failed run.
      changed_.wait(lock, [&] { return queuedBytes_ < queueLimit() || writeError_; });
      // The error may come from an earlier upload of another chunk; this chunk is then not sent.
      if (writeError_) return fail(*writeError_);
      queuedBytes_ += size;
      ++pendingWrites_;
    }
    S3Request request{.method = "PUT",
                      .key = key("chunks/" + digest),
                      .body = std::move(compressed),
                      .headers = {std::string(kChunkCache), "Content-Type: application/octet-stream"}};
    // The request is moved away with its body, so a small copy of method and key is kept for the
    // error message.
    S3Request about{.method = "PUT", .key = request.key};
    client_->submit(std::move(request), [this, digest, size, about](Result<S3Reply> reply) {
      std::optional<Error> error;
      if (!reply) {
        error = reply.error();
      } else if (!success(reply->status)) {
        error = s3Failure(settings_, about, *reply);
      }
      std::lock_guard lock(mu_);
      // The counts go down on failure too, or confirmChunks would wait forever for pendingWrites_
      // to reach zero.
      queuedBytes_ -= size;
      --pendingWrites_;
      if (error) {
        // Only the first failure is kept; later ones are dropped.
        if (!writeError_) writeError_ = std::move(error);
      } else {
        ++stats_.uploadedChunks;
        stats_.uploadedChunkBytes += size;
      }
      // Blocked writers and confirmChunks wait on the same variable for different conditions, so
      // all of them are woken.
      changed_.notify_all();
    });
    return {};
  }

  Result<void> confirmChunks(const std::unordered_map<std::string, std::int64_t>& chunks) override {
    {
      std::unique_lock lock(mu_);
      // Waits for every upload to end, even after one has failed, and only then looks at the
      // error.
      changed_.wait(lock, [&] { return pendingWrites_ == 0; });
      if (writeError_) return fail(*writeError_);
    }
    // The bucket's own word, not this run's bookkeeping, decides.
    auto listed = listChunks();
    if (!listed) return fail(listed.error());
    for (const auto& [digest, size] : chunks) {
      const auto it = listed->find(digest);
      if (it == listed->end()) return fail("chunk " + digest + " is not in " + name() + " after its upload");
      if (it->second != size) {
        return fail("chunk " + digest + " in " + name() + " is " + std::to_string(it->second) +
                    " bytes, not the expected " + std::to_string(size));
      }
    }
    return {};
  }

  Result<void> writeLatest(std::string_view channel, std::string_view envelope) override {
    S3Request request{.method = "PUT",
                      .key = key(std::string(channel) + "/latest.json"),
                      .body = std::string(envelope),
                      .headers = {std::string(kLatestCache), "Content-Type: application/json"}};
    auto reply = client_->perform(request);
    if (!reply) return fail(reply.error());
    if (!success(reply->status)) return fail(s3Failure(settings_, request, *reply));
    return {};
  }

  // The calling thread submits requests and runs check, while callbacks only put replies into
  // done, so chunks are checked in order of arrival. The callbacks use this function's locals by
  // reference, so it must not return while a request is outstanding.
  Result<void> readChunks(std::span<const ChunkRef> chunks, const ChunkCheck& check) override {
    struct Fetched {
      std::size_t index;
      Result<std::optional<std::string>> outcome;
    };
    std::mutex mu;
    std::condition_variable ready;
    std::deque<Fetched> done;
    std::size_t next = 0, outstanding = 0;
    std::optional<Error> failure;
    // Limits the replies held in memory at once: 4 transfers allow 8 chunks requested or waiting
    // for check. The minimum of 1 matters, since a window of zero would submit nothing and end the
    // loop as if all chunks had been read.
    const std::size_t window = 2 * static_cast<std::size_t>(std::max(1, settings_.transfers));

    std::unique_lock lock(mu);
    while (true) {
      while (!failure && next < chunks.size() && outstanding < window) {
        const std::size_t i = next++;
        ++outstanding;
        S3Request request{.key = key("chunks/" + chunks[i].digest),
                          .maxBody = static_cast<std::size_t>(chunks[i].compressedSize)};
        S3Request about{.key = request.key};
        // The lock is released while submitting, so finished requests can queue their results
        // meanwhile.
        lock.unlock();
        client_->submit(std::move(request), [&, i, about](Result<S3Reply> reply) {
          // Starts as "the store lacks it"; a missing object matches none of the branches below
          // and keeps that value.
          Fetched f{i, std::optional<std::string>{}};
          if (!reply) {
            f.outcome = fail(reply.error());
          } else if (reply->status == 200) {
            f.outcome = std::optional<std::string>{std::move(reply->body)};
          } else if (!missingObject(*reply)) {
            f.outcome = fail(s3Failure(settings_, about, *reply));
          }
          std::lock_guard guard(mu);
          done.push_back(std::move(f));
          // Notified under the lock, so the waiting thread cannot take this result, return and
          // destroy ready before the call is over.
          ready.notify_one();
        });
        lock.lock();
      }
      // Zero here means that all chunks are done, or that a failure stopped new requests and the
      // running ones have drained.
      if (outstanding == 0) break;
      ready.wait(lock, [&] { return !done.empty(); });
      Fetched f = std::move(done.front());
      done.pop_front();
      --outstanding;
      // After a failure the remaining results are taken off the queue unchecked, just to bring
      // outstanding to zero.
      if (failure) continue;
      // check runs without the lock, so callbacks need not wait for it.
      lock.unlock();
      Result<void> r = f.outcome ? check(chunks[f.index], std::move(*f.outcome)) : Result<void>(fail(f.outcome.error()));
      lock.lock();
      if (!r) failure = r.error();
    }
    if (failure) return fail(*failure);
    return {};
  }

 private:
  std::string key(const std::string& relative) const {
    return settings_.prefix.empty() ? relative : settings_.prefix + "/" + relative;
  }

  std::int64_t queueLimit() const {
    // Starting with a 64-bit 2 makes the whole product 64-bit. With 4 transfers the limit is eight
    // chunks of the largest size.
    return std::int64_t{2} * std::max(1, settings_.transfers) * updater::kMaxCompressedChunkSize;
  }

  // Every chunk in the bucket with its size: sixteen listings at once, one per first digit of
  // the digest, each paged with its continuation token.
  Result<std::unordered_map<std::string, std::int64_t>> listChunks() {
    // Shared by the sixteen listings. Each callback holds a shared_ptr to it, so the mutex
    // outlives listChunks if the last callback is still unlocking it.
    struct Listing {
      std::mutex mu;
      std::condition_variable finished;
      int open = 16;
      std::optional<Error> error;
      std::unordered_map<std::string, std::int64_t> chunks;
    };
    auto listing = std::make_shared<Listing>();
    for (const char digit : std::string_view("0123456789abcdef")) {
      listPage(listing, key("chunks/") + digit, "");
    }
    std::unique_lock lock(listing->mu);
    // Waits for all sixteen even when one fails, because their callbacks also use this store.
    listing->finished.wait(lock, [&] { return listing->open == 0; });
    if (listing->error) return fail(*listing->error);
    return std::move(listing->chunks);
  }

  // Lists one prefix page by page: the callback of one page submits the next, so pages of a prefix
  // follow one another while the prefixes run side by side.
  template <class Listing>
  void listPage(const std::shared_ptr<Listing>& listing, const std::string& prefix, const std::string& token) {
    // The query as Signature V4 wants it: parameters sorted, values encoded.
    std::string query;
    if (!token.empty()) query = "continuation-token=" + s3Encode(token, false) + "&";
    query += "list-type=2&max-keys=" + std::to_string(settings_.listPageSize) + "&prefix=" + s3Encode(prefix, false);
    S3Request request{.query = query, .maxBody = 64u << 20};
    S3Request about{.key = ""};
    client_->submit(std::move(request), [this, listing, prefix, about](Result<S3Reply> reply) {
      std::optional<Error> error;
      std::string next;
      if (!reply) {
        error = reply.error();
      } else if (reply->status != 200) {
        error = s3Failure(settings_, about, *reply);
      } else {
        const std::string base = key("chunks/");
        std::lock_guard lock(listing->mu);
        for (const std::string& entry : xmlValues(reply->body, "Contents")) {
          const auto keys = xmlValues(entry, "Key");
          const auto sizes = xmlValues(entry, "Size");
          if (keys.empty() || sizes.empty() || !keys[0].starts_with(base)) continue;
          const std::string digest = keys[0].substr(base.size());
          // Skips objects under chunks/ whose names are not 64 lowercase hex digits.
          if (!isDigest(digest)) continue;
          std::int64_t size = 0;
          const char* end = sizes[0].data() + sizes[0].size();
          // This error is local to the number; the outer one stays empty, so one odd size does not
          // fail the listing.
          const auto [stop, error] = std::from_chars(sizes[0].data(), end, size);
          // Not a size: the chunk counts as absent and is uploaded again.
          if (error != std::errc() || stop != end) continue;
          listing->chunks[digest] = size;
        }
        const auto truncated = xmlValues(reply->body, "IsTruncated");
        const auto tokens = xmlValues(reply->body, "NextContinuationToken");
        if (!truncated.empty() && truncated[0] == "true" && !tokens.empty() && !tokens[0].empty()) {
          next = tokens[0];
        }
      }
      if (!error && !next.empty()) {
        // The listing stays open: open is not lowered until its last page or an error. The lock
        // taken above has already been released here.
        listPage(listing, prefix, next);
        return;
      }
      std::lock_guard lock(listing->mu);
      if (error && !listing->error) listing->error = std::move(error);
      // Happens once per prefix, so open reaches zero exactly when all sixteen have ended.
      --listing->open;
      listing->finished.notify_all();
    });
  }

 private:
  S3Settings settings_;
  TransferStats stats_;
  std::unordered_map<std::string, std::int64_t> stored_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::int64_t queuedBytes_ = 0;
  int pendingWrites_ = 0;
  std::optional<Error> writeError_;
  std::unique_ptr<S3Client> client_;  // last: its thread calls back into the members above
};

}  // namespace

std::unique_ptr<S3Store> s3Store(S3Settings settings) {
  return std::make_unique<S3StoreImpl>(std::move(settings));
}

}  // namespace sk::publish
