/*
 * Writes the decoded chunks to files and finishes those files on a second thread. writeFiles pops
 * buffers from the Handoff, writes and hashes them, and passes each open file to the Keeper, which
 * syncs and closes it. Both sides record failures in the shared FirstError by position, so the
 * order in which the threads meet them does not matter. Closing the Handoff releases a blocked
 * push or pop, while finishing the Keeper first drains its queue.
 */
#include "release/updater/transaction/write_stage.h"

#include "release/updater/failures.h"
#include "release/updater/formats/sha256.h"
#include "release/updater/platform/platform.h"
#include "release/updater/store/chunk_download.h"
#include "release/updater/transaction/install_paths.h"

namespace sk::updater::internal {

namespace fs = std::filesystem;

// thread_ is declared last in the class, so the mutex, queue and counters exist before run() uses
// them.
Keeper::Keeper(FirstError& errors) : errors_(errors), thread_([this] { run(); }) {}

std::uint64_t Keeper::add(std::variant<KeepChunk, CloseFile> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  changed_.notify_all();
  // Numbers start at 1 and one thread runs tasks in order, so a count is enough: the third task
  // gets 3 and is done once done_ reaches 3.
  return ++added_;
}

bool Keeper::waitFor(std::uint64_t n, const Context& context, Position at) {
  std::unique_lock lock(mutex_);
  context.wait(changed_, lock, [&] { return done_ >= n || errors_.before(at); });
  // True means the task has run, not that it succeeded; its failure is found in the errors.
  return done_ >= n;
}

void Keeper::wake() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void Keeper::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  // The joinable test lets the destructor call this again after an explicit finish().
  if (thread_.joinable()) thread_.join();
}

void Keeper::run() {
  for (;;) {
    std::variant<KeepChunk, CloseFile> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || !tasks_.empty(); });
      // Reached with an empty queue only when closing, so tasks already queued still run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (auto* k = std::get_if<KeepChunk>(&task)) {
      // A verified chunk is kept even past an earlier failure: the next run needs it.
      if (auto kept = keepChunk(k->paths); !kept) errors_.record(k->at, kept.error());
    } else if (auto* f = std::get_if<CloseFile>(&task)) {
      std::optional<Error> first;
      // After an earlier error the flush is skipped, but the file is still closed. When both sync
      // and close fail, the sync error is the one recorded.
      if (!errors_.before(f->at)) {
        if (auto synced = f->file.sync(); !synced) first = synced.error();
      }
      auto closed = f->file.close();
      if (!first && !closed) first = closed.error();
      if (first) errors_.record(f->at, *first);
    }
    // Counted only after any error is recorded, so a caller that waitFor lets through can already
    // see it.
    std::lock_guard lock(mutex_);
    ++done_;
    changed_.notify_all();
  }
}

bool Handoff::push(Buffer content, const Context& context) {
  std::unique_lock lock(mutex_);
  if (!context.wait(changed_, lock, [&] { return queue_.size() < kDecodedAhead || closed_; })) {
    return false;
  }
  // Once closed, content is refused even if the queue has room.
  if (closed_) return false;
  queue_.push_back(std::move(content));
  changed_.notify_all();
  return true;
}

std::optional<Buffer> Handoff::pop(const Context& context) {
  std::unique_lock lock(mutex_);
  if (!context.wait(changed_, lock, [&] { return !queue_.empty() || closed_; })) {
    return std::nullopt;
  }
  // Chunks queued before the close are still handed out; the end shows only when the queue is
  // empty.
  if (queue_.empty()) return std::nullopt;
  auto content = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return content;
}

void Handoff::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

namespace {

// Writes file f; false when the work stops here.
bool writeFile(const Context& context, const Manifest& manifest, std::size_t f,
               const fs::path& staging, std::set<fs::path>& parents, Handoff& handoff,
               Keeper& keeper, FirstError& errors) {
  const File& file = manifest.Files[f];
  const auto index = static_cast<std::int64_t>(f);
  const Position create{index, Position::kCreate, 0};
  // Only an earlier error stops this file: one in file 3 does not keep file 2 from being written.
  if (errors.before(create)) return false;
  if (auto e = context.err()) {
    errors.record(create, *e);
    return false;
  }
  const fs::path target = joinManifestPath(staging, file.Path);
  if (auto made = platform::createDirectories(target.parent_path()); !made) {
    errors.record(create, made.error());
    return false;
  }
  parents.insert(target.parent_path());
  auto out = NewFile::create(target, file.Path == layout::kExecutable);
  if (!out) {
    errors.record(create, out.error());
    return false;
  }
  Sha256 sha;
  for (std::size_t c = 0; c < file.Chunks.size(); ++c) {
    auto content = handoff.pop(context);
    if (!content) return false;  // the decoder stopped: its error, or an earlier one, stands
    // The bytes written are those the decoder hashed: the buffer goes back to the pool after.
    if (auto written = out->write(content->span()); !written) {
      errors.record({index, static_cast<std::int64_t>(c), Position::kWrite}, written.error());
      return false;
    }
    sha.update(content->span());
  }
  // Handed over before the digest is compared, so a mismatched file is closed by the keeper as
  // well. The mismatch is recorded at step 1, after the close at step 0, so a flush or close
  // failure of the same file takes precedence.
  keeper.add(Keeper::CloseFile{std::move(*out), {index, Position::kEnd, 0}});
  if (sha.hexDigest() != file.SHA256) {
    const std::string text = "file " + std::string(failures::kHashMismatch) + ": " + file.Path;
    errors.record({index, Position::kEnd, 1}, Error::text(text));
    return false;
  }
  return true;
}

}  // namespace

void writeFiles(const Context& context, const Manifest& manifest, const fs::path& staging,
                std::set<fs::path>& parents, Handoff& handoff, Keeper& keeper,
                FirstError& errors) {
  for (std::size_t f = 0; f < manifest.Files.size(); ++f) {
    if (!writeFile(context, manifest, f, staging, parents, handoff, keeper, errors)) break;
  }
  // Needed on success and failure alike: a decoder blocked in push on a full queue would otherwise
  // wait on until its context ends.
  handoff.close();
}

}  // namespace sk::updater::internal
