// Publishing a game folder: scan, check every launcher rule up front, chunk and hash each file,
// compress new chunks on worker threads, sign, and write latest.json last.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "release/updater/formats/sha256.h"
#include "release/updater/state.h"
#include "tools/publish/publish_internal.h"

namespace sk::publish {
namespace {

namespace fs = std::filesystem;

// The size is the one seen during the scan. Chunking::add compares it with the bytes it later
// reads, so a file that grows or shrinks in between is refused.
struct Source {
  std::string path;  // manifest path
  fs::path full;
  std::int64_t size = 0;
};

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto cp = decodeUtf8(s, i);
    if (!cp) return false;
    i += cp->length;
  }
  return true;
}

// Directory order is unspecified, so the result is sorted by path. An empty folder gives an empty
// list, not an error. A failure inside the loop only leaves it, and the check after the loop turns
// `ec` into the error.
Result<std::vector<Source>> scan(const fs::path& root) {
  std::error_code ec;
  const std::string name = quote(root.string());
  if (!fs::is_directory(root, ec)) {
    return fail("cannot read game folder " + name + ": " +
                (ec ? ec.message() : std::string("not a directory")));
  }
  std::vector<Source> out;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // symlink_status does not follow links, so a symbolic link is neither a directory nor a
    // regular file here and is refused below instead of being published as its target.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) continue;
    // The path is computed from the text alone and written with forward slashes: root `/g/demo`
    // and file `/g/demo/data/a.pak` give `data/a.pak`.
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (!fs::is_regular_file(st)) return fail("unsupported file type: " + quote(rel));
    if (!validUtf8(rel)) return fail("file name is not UTF-8: " + quote(rel));
    const auto size = fs::file_size(it->path(), ec);
    if (ec) break;
    out.push_back({rel, it->path(), static_cast<std::int64_t>(size)});
    // Tested after the push, so the list ends one entry over the limit. That keeps it too long for
    // Validate, while `ec` is clear and the scan itself succeeds.
    if (out.size() > updater::kMaxFiles) break;  // Validate refuses it: no need to list more
  }
  if (ec) return fail("cannot read game folder " + name + ": " + ec.message());
  std::sort(out.begin(), out.end(), [](const Source& a, const Source& b) { return a.path < b.path; });
  return out;
}

// A queue of chunks waiting for compression; bounded so reading cannot run far ahead.
struct Job {
  std::string digest;
  std::vector<std::uint8_t> data;
};

// One producer calls push() while the workers run run(). The mutex guards the queue, the flags and
// the results. sizes() and newBytes() take no lock, so they may be read only after finish() has
// joined the workers. The Store is called from several workers at once, outside the lock.
class Pipeline {
 public:
  // `threads` must be at least 1: with 0 the capacity would be 0 and push() would wait forever.
  // The options and the store are held by reference and must outlive the workers.
  Pipeline(const PublishOptions& options, Store& target, unsigned threads)
      : options_(options), target_(target) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
    // With 4 workers up to 8 jobs wait, at most 32 MiB of chunks at the 4 MiB chunk limit. Only
    // push() reads the capacity, so setting it after the workers have started is harmless.
    capacity_ = 2 * threads;
  }
  // Covers early returns in publishRelease: destroying a std::thread that is still joinable would
  // terminate the program.
  ~Pipeline() { finish(); }

  // False once a worker failed.
  bool push(Job job) {
    std::unique_lock lock(mu_);
    // A failure must also end this wait, because workers that have stopped will never make room in
    // a full queue.
    notFull_.wait(lock, [&] { return queue_.size() < capacity_ || error_; });
    if (error_) return false;
    queue_.push_back(std::move(job));
    notEmpty_.notify_one();
    return true;
  }

  void finish() {
    {
      std::lock_guard lock(mu_);
      // Set under the lock so that a worker which has just tested its condition, but is not yet
      // asleep, cannot miss the wake-up.
      closed_ = true;
    }
    notEmpty_.notify_all();
    for (auto& w : workers_) w.join();
    // Leaves nothing to join, so the destructor may call finish() again after an explicit call.
    workers_.clear();
  }

  std::optional<Error> error() {
    std::lock_guard lock(mu_);
    return error_;
  }
  std::unordered_map<std::string, std::int64_t>& sizes() { return sizes_; }
  std::int64_t newBytes() const { return newBytes_; }

 private:
  void run() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mu_);
        notEmpty_.wait(lock, [&] { return !queue_.empty() || closed_ || error_; });
        // Closing does not drop work: jobs still queued are taken first, and a worker leaves only
        // when the queue is empty. After an error the remaining jobs are abandoned.
        if (error_ || queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        notFull_.notify_one();
      }
      // Runs without the lock, so workers compress and write in parallel and push() is not held
      // up.
      auto r = store(job);
      std::lock_guard lock(mu_);
      if (!r) {
        // Only the first failure is kept; workers already busy may fail after it.
        if (!error_) error_ = r.error();
        // Wakes a blocked push() and the idle workers, so that each of them sees the error and
        // stops.
        notFull_.notify_all();
        notEmpty_.notify_all();
        return;
      }
      sizes_[job.digest] = *r;
      newBytes_ += *r;
    }
  }

  Result<std::int64_t> store(const Job& job) {
    auto compressed = compressForStore(job.data, options_.level);
    if (!compressed) return fail(compressed.error());
    // Taken before the buffer is moved into writeChunk below.
    const auto n = static_cast<std::int64_t>(compressed->size());
    if (n > updater::kMaxCompressedChunkSize) {
      return fail("chunk " + job.digest + " does not fit the format when compressed");
    }
    if (auto r = target_.writeChunk(job.digest, std::move(*compressed)); !r) return fail(r.error());
    return n;
  }

  const PublishOptions& options_;
  Store& target_;
  std::vector<std::thread> workers_;
  std::size_t capacity_ = 2;
  std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<Job> queue_;
  bool closed_ = false;
  std::optional<Error> error_;
  std::unordered_map<std::string, std::int64_t> sizes_;
  std::int64_t newBytes_ = 0;
};

// Cuts the files into chunks and hashes them, handing each chunk that neither this publish nor
// the store has yet to the pipeline; what it met is kept for the manifest's compressed sizes.
class Chunking {
 public:
  Chunking(const PublishOptions& options, Store& target, Pipeline& pipeline,
           PublishSummary& summary)
      : options_(options), target_(target), pipeline_(pipeline), summary_(summary),
        buffer_(2 * limits_.maxSize) {}

  std::unordered_set<std::string> known;                 // digests met in this publish
  std::unordered_map<std::string, std::int64_t> reused;  // digest -> compressed size in store

  // Cuts `s` into `file.Chunks` and sets the file's size and digest. Returns early, without an
  // error of its own, once the pipeline has failed: the caller reads the pipeline's.
  Result<void> add(const Source& s, updater::File& file) {
    file.Size = s.size;
    std::ifstream in(s.full, std::ios::binary);
    if (!in) return fail("cannot read " + quote(s.path));
    updater::Sha256 whole;
    std::size_t have = 0, pos = 0;
    bool eof = false;
    std::int64_t read = 0;
    while (true) {
      // Refills once less than a full maxSize is unread, since cutPoint needs that much unless the
      // stream ends. With an 8 MiB buffer and 5 MiB consumed, the last 3 MiB move to the front and
      // up to 5 MiB are read behind them.
      if (!eof && have - pos < limits_.maxSize) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(pos),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(have), buffer_.begin());
        have -= pos;
        pos = 0;
        in.read(reinterpret_cast<char*>(buffer_.data() + have),
                static_cast<std::streamsize>(buffer_.size() - have));
        const auto n = static_cast<std::size_t>(in.gcount());
        // A short read at the end of the file sets the eof and fail bits but not the bad bit, so
        // only a real read error stops here.
        if (in.bad()) return fail("cannot read " + quote(s.path));
        have += n;
        read += static_cast<std::int64_t>(n);
        if (!in) eof = true;
      }
      // An empty file leaves at once, with no chunks and the digest of zero bytes.
      if (pos == have) break;
      const std::span<const std::uint8_t> rest(buffer_.data() + pos, have - pos);
      const auto chunk = rest.first(cutPoint(rest, limits_));
      whole.update(chunk);
      pos += chunk.size();
      if (!take(chunk, file)) return {};
    }
    // Checked again because a worker can fail after the last push() has returned true.
    if (pipeline_.error()) return {};
    if (read != s.size) return fail("file " + quote(s.path) + " changed while it was read");
    file.SHA256 = whole.hexDigest();
    return {};
  }

 private:
  // Records one chunk of `file`; false once the pipeline has failed.
  bool take(std::span<const std::uint8_t> chunk, updater::File& file) {
    std::string digest = updater::hash(chunk);
    const auto len = static_cast<std::int64_t>(chunk.size());
    // Every occurrence is listed, even a repeat, because the list describes the whole file. The
    // compressed size stays 0 until publishRelease fills it in after the workers finish.
    file.Chunks.push_back({digest, len, 0});
    done_ += len;
    if (options_.progress) options_.progress(done_, summary_.bytes);
    // A digest met before is already in the store or handed to the pipeline. A chunk that occurs
    // in three files gets three entries but one store lookup and at most one job.
    if (!known.insert(digest).second) return true;
    if (const auto stored = target_.storedChunk(digest)) {
      reused[digest] = *stored;
      return true;
    }
    summary_.newRawBytes += len;
    ++summary_.newChunks;
    // The bytes are copied because `chunk` points into buffer_, which the next refill overwrites
    // while the job may still be queued.
    return pipeline_.push({std::move(digest), {chunk.begin(), chunk.end()}});
  }

  const PublishOptions& options_;
  Store& target_;
  Pipeline& pipeline_;
  PublishSummary& summary_;
  // Must stay declared before buffer_: members are initialised in declaration order, and the
  // buffer's size is computed from these limits.
  const ChunkLimits limits_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t done_ = 0;
};

// What the options alone rule out, before the store is read.
Result<void> checkOptions(const PublishOptions& options) {
  if (options.channel != "stable" && options.channel != "beta") {
    return fail("channel must be stable or beta, not " + quote(options.channel));
  }
  if (!updater::namePattern.matches(options.version)) {
    return fail("version " + quote(options.version) +
                " is not a valid name (letters, digits, '.', '_', '-', at most 96)");
  }
  if (options.level < 1 || options.level > 22) return fail("compression level must be 1 to 22");
  return {};
}

// The sequence the release gets: the one asked for, above the channel's published one, or else
// the next after the published one.
Result<std::int64_t> releaseSequence(Store& target, const PublishOptions& options) {
  auto published = publishedSequence(target, options.channel);
  if (!published) return fail(published.error());
  // The outer Result tells a failed read from a channel without a release, which counts as 0. So
  // the first release gets 1, and one after 7 gets 8.
  std::int64_t sequence = published->value_or(0) + 1;
  if (options.sequence) {
    if (*options.sequence < 1) return fail("sequence must be at least 1");
    // With 7 published, asking for 7 is refused while 8 or 20 is accepted; gaps are allowed.
    if (*published && *options.sequence <= **published) {
      return fail("sequence " + std::to_string(*options.sequence) +
                  " is not above the published sequence " + std::to_string(**published) + " of " +
                  options.channel);
    }
    sequence = *options.sequence;
  }
  return sequence;
}

// The signed manifest, checked as the launcher checks it.
Result<std::string> signedEnvelope(const updater::Manifest& manifest, const SecretKey& key) {
  if (auto r = updater::Validate(manifest); !r) return fail(r.error());
  const std::string payload = encodeManifest(manifest);
  std::string envelope = encodeEnvelope(payload, sign(payload, key));
  // Base64 turns 3 bytes into 4, so a 24 MiB payload alone already takes 32 MiB in the envelope.
  if (envelope.size() > updater::kMaxEnvelopeBytes) {
    return fail("the signed manifest is " + std::to_string(envelope.size()) +
                " bytes; the launcher accepts at most 33554432");
  }
  // The launcher's own check, with the public key: what passes here installs.
  const auto pk = key.publicKey();
  if (auto r = updater::Verify(envelope, pk); !r) return fail(r.error());
  return envelope;
}

}  // namespace

Result<PublishSummary> publishFolder(const fs::path& gameDir, const SecretKey& key,
                                     const PublishOptions& options) {
  const auto store = folderStore(options.store);
  return publishRelease(gameDir, key, options, *store);
}

Result<PublishSummary> publishRelease(const fs::path& gameDir, const SecretKey& key,
                                      const PublishOptions& options, Store& target) {
  if (auto r = checkOptions(options); !r) return fail(r.error());
  auto sequence = releaseSequence(target, options);
  if (!sequence) return fail(sequence.error());

  auto sources = scan(gameDir);
  if (!sources) return fail(sources.error());

  // Every launcher rule that the names and sizes alone decide, before anything is written.
  updater::Manifest manifest{updater::kSchema, options.version, options.channel, *sequence,
                             std::string(updater::layout::kExecutable), {}};
  // No chunks are known yet, so a size is entered as 0 unless it exceeds the limit, when Validate
  // has to see it. Entry f belongs to source f; add() relies on that order when it fills in the
  // real size, digest and chunks.
  for (const Source& s : *sources) {
    manifest.Files.push_back({s.path, s.size > updater::kMaxFileSize ? s.size : 0,
                              std::string(64, '0'), {}});
  }
  if (auto r = updater::Validate(manifest); !r) return fail(r.error());

  if (auto r = target.beginChunks(); !r) return fail(r.error());

  PublishSummary summary;
  // Must be complete before chunking starts, because take() passes it to the progress callback as
  // the total.
  for (const Source& s : *sources) summary.bytes += s.size;
  summary.files = static_cast<std::int64_t>(sources->size());

  const unsigned threads =
      options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  Pipeline pipeline(options, target, threads);
  Chunking chunking(options, target, pipeline, summary);
  for (std::size_t f = 0; f < sources->size(); ++f) {
    if (auto r = chunking.add((*sources)[f], manifest.Files[f]); !r) return fail(r.error());
    // add() returns success when the pipeline has failed, so the failure has to be looked for
    // here.
    if (pipeline.error()) break;
  }
  pipeline.finish();
  // Looked at only after the join, since the last queued chunks may fail once all files have been
  // read.
  if (pipeline.error()) return fail(*pipeline.error());

  auto& sizes = pipeline.sizes();
  for (auto& [digest, size] : chunking.reused) {
    summary.reusedBytes += size;
    // A digest is either reused or sent to the pipeline, so nothing is overwritten. Afterwards the
    // map covers every distinct chunk, which the lookup below and confirmChunks depend on.
    sizes[digest] = size;
  }
  for (auto& file : manifest.Files) {
    for (auto& c : file.Chunks) c.CompressedSize = sizes.at(c.SHA256);
  }
  summary.chunks = static_cast<std::int64_t>(chunking.known.size());
  summary.newBytes = pipeline.newBytes();

  // Validate runs a second time in here, now on the real sizes, digests and chunk lists.
  auto envelope = signedEnvelope(manifest, key);
  if (!envelope) return fail(envelope.error());

  // Every chunk the release names is in the store before anything names it.
  if (auto r = target.confirmChunks(sizes); !r) return fail(r.error());
  if (auto r = target.writeLatest(options.channel, *envelope); !r) return fail(r.error());
  summary.envelopeHash = updater::hash(*envelope);
  // Moved only now, after the envelope has been built from it.
  summary.manifest = std::move(manifest);
  return summary;
}

}  // namespace sk::publish
