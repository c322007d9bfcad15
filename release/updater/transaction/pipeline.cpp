#include "release/updater/transaction/pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "release/updater/failures.h"
#include "release/updater/formats/sha256.h"
#include "release/updater/net/http.h"
#include "release/updater/platform/cache_files.h"
#include "release/updater/platform/game_files.h"
#include "release/updater/platform/platform.h"
#include "release/updater/store/chunk_download.h"
#include "release/updater/store/chunks.h"
#include "release/updater/transaction/install_paths.h"

namespace sk::updater::internal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The longest wait of the download loop for the network when nothing wakes it sooner: every
// change it waits for (a request wanted, room freed, an error, the decoder's end, a
// cancellation) wakes it at once, and the deadline ends it.
constexpr auto kLongestPoll = 1000ms;

// A place in the order the work would have if done one step after another: file by file;
// within a file its creation, then chunk by chunk (fetch, rename into the cache, write), then
// its flush and close, then its digest.
struct Position {
  static constexpr std::int64_t kCreate = -1;
  static constexpr std::int64_t kEnd = std::numeric_limits<std::int64_t>::max();
  std::int64_t file = 0;
  std::int64_t chunk = 0;
  int step = 0;
  auto operator<=>(const Position&) const = default;
};

// The first error in that order among those the stages met. Recording one wakes the stages
// that wait (onRecord), since it may make their wait pointless.
class FirstError {
 public:
  void onRecord(std::function<void()> wake) { wake_ = std::move(wake); }
  void record(Position at, Error error) {
    {
      std::lock_guard lock(mutex_);
      if (!first_ || at < first_->first) first_.emplace(at, std::move(error));
    }
    if (wake_) wake_();
  }
  // An error earlier than `at` is known: the work at `at` would never have been done.
  bool before(Position at) const {
    std::lock_guard lock(mutex_);
    return first_ && first_->first < at;
  }
  std::optional<Error> error() const {
    std::lock_guard lock(mutex_);
    if (!first_) return std::nullopt;
    return first_->second;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<Position, Error>> first_;
  std::function<void()> wake_;
};

// One chunk occurrence of the release, in manifest order.
struct Occurrence {
  std::size_t file = 0;
  std::size_t chunk = 0;
  const Chunk* c = nullptr;
  Position fetch() const { return {static_cast<std::int64_t>(file), static_cast<std::int64_t>(chunk), 0}; }
  Position keep() const { return {static_cast<std::int64_t>(file), static_cast<std::int64_t>(chunk), 1}; }
  Position write() const { return {static_cast<std::int64_t>(file), static_cast<std::int64_t>(chunk), 2}; }
};

// Where the decoder takes an occurrence's compressed bytes from.
enum class Source { Unplanned, Cached, Repeat, Download };

struct Slot {
  Source source = Source::Unplanned;
  bool wanted = false;       // the decoder asks for a download (the cache entry failed)
  bool started = false;      // a download was started (or found nothing to fetch)
  bool ended = false;        // its transfer has ended
  bool ready = false;        // the download has ended and been reported: the decoder may go on
  bool used = false;         // the decoder has taken its outcome
  std::optional<std::int64_t> received;  // bytes to report, when the partial file was written
  bool holdsRoom = false;    // counts against the requests in flight until decoded
  std::optional<Error> error;
  std::optional<ChunkDownload> download;  // its outcome, to be verified, when it succeeded
};

// Flushes and renames, in the order they were handed over, on a thread of their own.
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

  explicit Keeper(FirstError& errors) : errors_(errors), thread_([this] { run(); }) {}
  ~Keeper() { finish(); }

  // The number of the task, for waitFor.
  std::uint64_t add(std::variant<KeepChunk, CloseFile> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    changed_.notify_all();
    return ++added_;
  }
  // Waits until task `n` is done; false when the context ends or an error before `at` is
  // known first.
  bool waitFor(std::uint64_t n, const Context& context, Position at) {
    std::unique_lock lock(mutex_);
    context.wait(changed_, lock, [&] { return done_ >= n || errors_.before(at); });
    return done_ >= n;
  }
  // Wakes waitFor to look at the errors again.
  void wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  // Runs what is left and ends the thread.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    for (;;) {
      std::variant<KeepChunk, CloseFile> task;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closing_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (auto* k = std::get_if<KeepChunk>(&task)) {
        // A verified chunk is kept even past an earlier failure: the next run needs it.
        if (auto kept = keepChunk(k->paths); !kept) errors_.record(k->at, kept.error());
      } else if (auto* f = std::get_if<CloseFile>(&task)) {
        std::optional<Error> first;
        if (!errors_.before(f->at)) {
          if (auto synced = f->file.sync(); !synced) first = synced.error();
        }
        auto closed = f->file.close();
        if (!first && !closed) first = closed.error();
        if (first) errors_.record(f->at, *first);
      }
      std::lock_guard lock(mutex_);
      ++done_;
      changed_.notify_all();
    }
  }

  FirstError& errors_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::variant<KeepChunk, CloseFile>> tasks_;
  std::uint64_t added_ = 0;
  std::uint64_t done_ = 0;
  bool closing_ = false;
  std::thread thread_;
};

// Decoded chunks on their way from the decoder to the writer, at most kDecodedAhead at once.
class Handoff {
 public:
  // False when the writer has gone.
  bool push(std::vector<std::uint8_t> content, const Context& context) {
    std::unique_lock lock(mutex_);
    if (!context.wait(changed_, lock, [&] { return queue_.size() < kDecodedAhead || closed_; })) {
      return false;
    }
    if (closed_) return false;
    queue_.push_back(std::move(content));
    changed_.notify_all();
    return true;
  }
  // Nothing when the decoder has ended without another chunk.
  std::optional<std::vector<std::uint8_t>> pop(const Context& context) {
    std::unique_lock lock(mutex_);
    if (!context.wait(changed_, lock, [&] { return !queue_.empty() || closed_; })) {
      return std::nullopt;
    }
    if (queue_.empty()) return std::nullopt;
    auto content = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return content;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool closed_ = false;
};

// One download in flight.
struct Transfer {
  std::size_t index = 0;
  std::optional<ChunkDownload> download;
  std::size_t* answered = nullptr;  // counts the downloads whose answer has begun
  bool counted = false;

  void countAnswer() {
    if (!counted && answered != nullptr) ++*answered;
    counted = true;
  }

  bool body(const ResponseHead& head, std::span<const std::uint8_t> data) {
    countAnswer();
    return download->head(head) && download->body(data);
  }
};

class Pipeline {
 public:
  Pipeline(const Context& context, const Manifest& manifest, const fs::path& staging,
           Progress& progress, const ProgressFn& callback, const Config& config,
           std::set<fs::path>& parents)
      : context_(context),
        manifest_(manifest),
        staging_(staging),
        progress_(progress),
        callback_(callback),
        config_(config),
        parents_(parents),
        batch_(*client(config), kRequestsInFlight) {
    for (std::size_t f = 0; f < manifest.Files.size(); ++f) {
      for (std::size_t c = 0; c < manifest.Files[f].Chunks.size(); ++c) {
        occurrences_.push_back({f, c, &manifest.Files[f].Chunks[c]});
      }
    }
    slots_.resize(occurrences_.size());
  }

  Result<void> run() {
    Keeper keeper(errors_);
    keeper_ = &keeper;
    errors_.onRecord([this] {
      {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
      }
      keeper_->wake();
      batch_.wakeup();
    });
    std::stop_callback wakeOnCancel(context_.token(), [this] { batch_.wakeup(); });
    std::thread decoder([this] { decodeAll(); });
    std::thread writer([this] { writeAll(); });
    download();
    decoder.join();
    handoff_.close();
    writer.join();
    keeper.finish();
    if (auto e = errors_.error()) return fail(*e);
    if (auto e = context_.err()) return fail(*e);
    return {};
  }

 private:
  // --- the calling thread: planning, downloads and progress ---------------------------------

  void download() {
    std::map<HttpBatch::Id, std::unique_ptr<Transfer>> running;
    std::unordered_set<std::string_view> firstOf;
    std::size_t next = 0;
    for (;;) {
      std::vector<std::size_t> wanted;
      bool decoderDone = false;
      {
        std::lock_guard lock(mutex_);
        decoderDone = decoderDone_;
        for (std::size_t i = front_; i < next; ++i) {
          if (slots_[i].wanted && !slots_[i].started) wanted.push_back(i);
        }
      }
      if (decoderDone) break;
      for (std::size_t i : wanted) start(i, running);
      // Plan ahead while there is room for another request. The room grows with the answers:
      // one request first, then one more for each answer begun, so that a transaction of one
      // chunk opens one connection and nothing else is written before the first answer.
      while (next < occurrences_.size() && !errors_.before(occurrences_[next].fetch()) &&
             inFlight() < std::min<std::size_t>(kRequestsInFlight, 1 + answered_)) {
        plan(next, firstOf, running);
        ++next;
      }
      for (auto& finished : batch_.poll(pollWait())) {
        auto it = running.find(finished.id);
        if (it == running.end()) continue;
        end(*it->second, finished);
        running.erase(it);
      }
      // Requests an earlier error has made pointless stop here; their bytes stay for later.
      for (auto it = running.begin(); it != running.end();) {
        if (errors_.before(occurrences_[it->second->index].fetch()) || context_.done()) {
          batch_.cancel(it->first);
          abandon(*it->second);
          it = running.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& [id, transfer] : running) {
      batch_.cancel(id);
      abandon(*transfer);
    }
    report(reported_);  // what ended behind a download still running when the work stopped
  }

  // How long the download loop may wait for the network: until woken, or the deadline.
  std::chrono::milliseconds pollWait() const {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPoll);
    if (const auto deadline = context_.deadline()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - Context::Clock::now());
      wait = std::clamp(left + 1ms, 0ms, wait);
    }
    return wait;
  }

  std::size_t inFlight() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  void plan(std::size_t i, std::unordered_set<std::string_view>& firstOf,
            std::map<HttpBatch::Id, std::unique_ptr<Transfer>>& running) {
    const Chunk& c = *occurrences_[i].c;
    Source source = Source::Download;
    if (firstOf.contains(c.SHA256)) {
      // Later occurrences read the cache entry the first one leaves.
      source = Source::Repeat;
    } else {
      firstOf.insert(c.SHA256);
      if (chunkstep::check(c.SHA256, c.Size, c.CompressedSize) &&
          chunkstep::cachedLooksValid(chunkstep::paths(config_, c.SHA256), c.CompressedSize)) {
        source = Source::Cached;
      }
    }
    {
      std::lock_guard lock(mutex_);
      slots_[i].source = source;
      planned_ = i + 1;
      changed_.notify_all();
    }
    if (source == Source::Download) start(i, running);
  }

  // Starts the download of occurrence i, or settles it at once when there is nothing to fetch.
  void start(std::size_t i, std::map<HttpBatch::Id, std::unique_ptr<Transfer>>& running) {
    const Chunk& c = *occurrences_[i].c;
    auto settle = [&](std::optional<Error> error, bool holds) {
      std::lock_guard lock(mutex_);
      slots_[i].started = true;
      slots_[i].ready = !holds;
      slots_[i].error = std::move(error);
      if (holds) {
        slots_[i].holdsRoom = true;
        ++held_;
      }
      changed_.notify_all();
    };
    if (auto e = context_.err()) return settle(*e, false);
    auto download = ChunkDownload::resume(config_, c.SHA256, c.Size, c.CompressedSize);
    if (!download) return settle(download.error(), false);
    // A partial file already complete (a run stopped before its rename) is only verified.
    if (download->whole()) {
      {
        std::lock_guard lock(mutex_);
        slots_[i].download = std::move(*download);
      }
      return settle(std::nullopt, false);
    }
    auto owned = std::make_unique<Transfer>();
    owned->index = i;
    owned->answered = &answered_;
    owned->download = std::move(*download);
    Transfer* transfer = owned.get();
    auto id = batch_.start(context_, transfer->download->url(), transfer->download->requestHeaders(),
                           [transfer](const ResponseHead& head, std::span<const std::uint8_t> data) {
                             return transfer->body(head, data);
                           });
    if (!id) return settle(id.error(), false);
    running.emplace(*id, std::move(owned));
    settle(std::nullopt, true);
  }

  // A download has ended: the partial file is closed, the bytes counted and reported, and the
  // outcome handed to the decoder, with fetchChunk's errors in fetchChunk's order.
  void end(Transfer& t, HttpBatch::Finished& finished) {
    t.countAnswer();
    auto outcome = t.download->end(finished.head, finished.error);
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[t.index];
      slot.ended = true;
      // A download the cancellation stopped is not reported: the operation has ended.
      const bool stopped = finished.error && context_.done() &&
                           (finished.error->is(ErrorKind::Cancelled) ||
                            finished.error->is(ErrorKind::Deadline));
      if (t.download->accepted() && !stopped) {
        slot.received = static_cast<std::int64_t>(t.download->received());
      }
      if (outcome) {
        slot.download = std::move(t.download);
      } else {
        slot.error = outcome.error();
      }
    }
    report(t.index);
  }

  // A download stopped because its result can no longer matter. What it wrote stays in the
  // partial file for the next run; it is not reported, as it did not end.
  void abandon(Transfer& t) {
    t.download->abandon();
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[t.index];
      slot.ended = true;
      slot.error = context_.err().value_or(Error::text("download abandoned"));
    }
    report(t.index);
  }

  // Reports ended downloads in manifest order, and only then lets the decoder use them, so
  // that the reports follow the order of the files. A download the decoder asked for after the
  // reports had passed its place is reported as it ends.
  void report(std::size_t ended) {
    auto reportOne = [&](std::size_t i) {
      std::optional<std::int64_t> bytes;
      {
        std::lock_guard lock(mutex_);
        bytes = slots_[i].received;
        slots_[i].received.reset();
      }
      if (bytes) {
        progress_.DownloadedBytes += *bytes;
        progress_.Path = occurrences_[i].c->SHA256;
        if (callback_) callback_(progress_);
      }
      std::lock_guard lock(mutex_);
      slots_[i].ready = true;
      changed_.notify_all();
    };
    if (ended < reported_) return reportOne(ended);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (reported_ >= planned_) return;
        const Slot& slot = slots_[reported_];
        const bool download = (slot.source == Source::Download || slot.wanted) && slot.started;
        if (!download || slot.ready) {
          ++reported_;
          continue;
        }
        if (!slot.ended) return;
      }
      reportOne(reported_++);
    }
  }

  // --- the decoder thread: chunks in manifest order, checked before use ----------------------

  void decodeAll() {
    Decoder decoder;
    std::unordered_map<std::string_view, std::uint64_t> keptAs;  // digest -> keeper task
    for (std::size_t i = 0; i < occurrences_.size(); ++i) {
      const Occurrence& o = occurrences_[i];
      if (errors_.before(o.fetch())) break;
      auto content = fetch(i, decoder, keptAs);
      release(i);
      if (!content) {
        errors_.record(o.fetch(), content.error());
        break;
      }
      if (auto e = context_.err()) {
        errors_.record(o.write(), *e);
        break;
      }
      if (!handoff_.push(std::move(*content), context_)) break;
    }
    keepDownloaded(decoder);
    std::lock_guard lock(mutex_);
    decoderDone_ = true;
    changed_.notify_all();
    batch_.wakeup();
  }

  // The work has stopped (an error, a cancellation): downloads that completed and were
  // reported are still verified and kept in the cache, as they would have been had they come
  // one after another, so that the next run need not fetch them again.
  void keepDownloaded(Decoder& decoder) {
    std::size_t planned = 0;
    {
      std::lock_guard lock(mutex_);
      planned = planned_;
    }
    for (std::size_t i = 0; i < planned; ++i) {
      std::optional<ChunkDownload> download;
      {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[i];
        const bool downloaded = slot.source == Source::Download || slot.wanted;
        if (!downloaded || !slot.ready || slot.error || slot.used) continue;
        slot.used = true;
        download = std::move(slot.download);
        slot.download.reset();
      }
      if (download && download->verify(decoder)) {
        keeper_->add(Keeper::KeepChunk{download->paths(), occurrences_[i].keep()});
      }
      release(i);
    }
  }

  Result<std::vector<std::uint8_t>> fetch(std::size_t i, Decoder& decoder,
                                          std::unordered_map<std::string_view, std::uint64_t>& keptAs) {
    const Chunk& c = *occurrences_[i].c;
    if (auto e = context_.err()) return fail(*e);
    if (auto valid = chunkstep::check(c.SHA256, c.Size, c.CompressedSize); !valid) {
      return fail(valid.error());
    }
    const auto paths = chunkstep::paths(config_, c.SHA256);
    Source source;
    const Position at = occurrences_[i].fetch();
    if (!waitUntil(at, [&] { return slots_[i].source != Source::Unplanned; })) return stopped();
    {
      std::lock_guard lock(mutex_);
      source = slots_[i].source;
    }
    if (source == Source::Repeat) {
      // The first occurrence's entry must have reached the cache.
      if (auto kept = keptAs.find(c.SHA256); kept != keptAs.end()) {
        if (!keeper_->waitFor(kept->second, context_, at)) return stopped();
      }
    }
    if (source == Source::Cached || source == Source::Repeat) {
      if (auto content = chunkstep::readCached(paths, c.SHA256, c.Size, c.CompressedSize, decoder)) {
        return std::move(*content);
      }
      // Not usable after all: downloaded like a missing entry.
      std::lock_guard lock(mutex_);
      slots_[i].wanted = true;
      batch_.wakeup();
    }
    if (!waitUntil(at, [&] { return slots_[i].ready; })) return stopped();
    std::optional<ChunkDownload> download;
    {
      std::lock_guard lock(mutex_);
      slots_[i].used = true;
      if (slots_[i].error) return fail(*slots_[i].error);
      download = std::move(slots_[i].download);
      slots_[i].download.reset();
    }
    if (!download) return stopped();
    auto content = download->verify(decoder);
    if (!content) return fail(content.error());
    keptAs[c.SHA256] = keeper_->add(Keeper::KeepChunk{download->paths(), occurrences_[i].keep()});
    return content;
  }

  Result<std::vector<std::uint8_t>> stopped() {
    if (auto e = context_.err()) return fail(*e);
    return fail(Error::text("download abandoned"));
  }

  // Waits for a change of the shared state until `ready` holds; false when the context ends or
  // an error earlier than `at` makes the wait pointless.
  template <class Ready>
  bool waitUntil(Position at, Ready ready) {
    std::unique_lock lock(mutex_);
    context_.wait(changed_, lock, [&] { return ready() || errors_.before(at); });
    return ready();
  }

  // Occurrence i is decoded (or given up): its bytes and its room for a request are freed.
  void release(std::size_t i) {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[i];
    slot.download.reset();
    if (slot.holdsRoom) {
      slot.holdsRoom = false;
      --held_;
    }
    front_ = std::max(front_, i + 1);
    batch_.wakeup();
  }

  // --- the writer thread: files in manifest order, written and hashed ------------------------

  void writeAll() {
    for (std::size_t f = 0; f < manifest_.Files.size(); ++f) {
      if (!writeFile(f)) break;
    }
    handoff_.close();
  }

  bool writeFile(std::size_t f) {
    const File& file = manifest_.Files[f];
    const auto index = static_cast<std::int64_t>(f);
    const Position create{index, Position::kCreate, 0};
    if (errors_.before(create)) return false;
    if (auto e = context_.err()) {
      errors_.record(create, *e);
      return false;
    }
    const fs::path target = joinManifestPath(staging_, file.Path);
    if (auto made = platform::createDirectories(platform::fromPath(target.parent_path())); !made) {
      errors_.record(create, made.error());
      return false;
    }
    parents_.insert(target.parent_path());
    auto out = NewFile::create(target, file.Path == layout::kExecutable);
    if (!out) {
      errors_.record(create, out.error());
      return false;
    }
    Sha256 sha;
    for (std::size_t c = 0; c < file.Chunks.size(); ++c) {
      auto content = handoff_.pop(context_);
      if (!content) return false;  // the decoder stopped: its error, or an earlier one, stands
      if (auto written = out->write(*content); !written) {
        errors_.record({index, static_cast<std::int64_t>(c), 2}, written.error());
        return false;
      }
      sha.update(*content);
    }
    keeper_->add(Keeper::CloseFile{std::move(*out), {index, Position::kEnd, 0}});
    if (sha.hexDigest() != file.SHA256) {
      const std::string text = "file " + std::string(failures::kHashMismatch) + ": " + file.Path;
      errors_.record({index, Position::kEnd, 1}, Error::text(text));
      return false;
    }
    return true;
  }

  const Context& context_;
  const Manifest& manifest_;
  const fs::path& staging_;
  Progress& progress_;
  const ProgressFn& callback_;
  const Config& config_;
  std::set<fs::path>& parents_;

  HttpBatch batch_;
  FirstError errors_;
  Keeper* keeper_ = nullptr;
  Handoff handoff_;
  std::vector<Occurrence> occurrences_;

  std::mutex mutex_;  // guards slots_, held_, front_, decoderDone_
  std::condition_variable_any changed_;
  std::vector<Slot> slots_;
  std::size_t held_ = 0;   // downloads started and not yet decoded
  std::size_t front_ = 0;  // the decoder's position
  bool decoderDone_ = false;
  std::size_t planned_ = 0;   // occurrences planned so far
  std::size_t reported_ = 0;  // occurrences the reports have passed (calling thread only)
  std::size_t answered_ = 0;  // downloads whose answer has begun (calling thread only)
};

}  // namespace

Result<void> buildFiles(const Context& context, const Manifest& manifest, const fs::path& staging,
                        Progress& progress, const ProgressFn& callback, const Config& config,
                        std::set<fs::path>& parents) {
  Pipeline pipeline(context, manifest, staging, progress, callback, config, parents);
  return pipeline.run();
}

}  // namespace sk::updater::internal
