#pragma once
// What the install pipeline's threads share: the stage each chunk occurrence has reached, with
// the transitions between stages as the only way to change it, and the first error in the order
// the work would have if done one step after another.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "release/updater/store/chunk_download.h"
#include "release/updater/transaction/plan.h"

namespace sk::updater::internal {

// A place in the order the work would have if done one step after another: file by file;
// within a file its creation, then chunk by chunk (fetch, rename into the cache, write), then
// its flush and close, then its digest.
struct Position {
  static constexpr std::int64_t kCreate = -1;
  static constexpr std::int64_t kEnd = std::numeric_limits<std::int64_t>::max();
  static constexpr int kFetch = 0;
  static constexpr int kKeep = 1;
  static constexpr int kWrite = 2;
  std::int64_t file = 0;
  std::int64_t chunk = 0;
  int step = 0;
  auto operator<=>(const Position&) const = default;
};

// Where a step of a planned occurrence stands in that order.
inline Position positionOf(const PlannedChunk& p, int step) {
  return {static_cast<std::int64_t>(p.file), static_cast<std::int64_t>(p.index), step};
}

// The first error in that order among those the stages met. Recording one wakes the stages
// that wait (onRecord), since it may make their wait pointless.
class FirstError {
 public:
  void onRecord(std::function<void()> wake) { wake_ = std::move(wake); }
  void record(Position at, Error error);
  // An error earlier than `at` is known: the work at `at` would never have been done.
  bool before(Position at) const;
  std::optional<Error> error() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<Position, Error>> first_;
  std::function<void()> wake_;
};

// The stage of one chunk occurrence. Occurrences read from the cache stay Planned unless the
// entry fails and the decoder asks for a download.
enum class Stage {
  Planned,   // nothing fetched yet
  Wanted,    // the decoder found the cache entry unusable and asks for a download
  Fetching,  // its request is in flight
  Waiting,   // its transfer failed in a way that may pass: it waits to be sent again
  Ended,     // the transfer has ended; its outcome waits to be reported
  Ready,     // the outcome is known and reported: the decoder may take it
  Taken,     // the decoder has taken the outcome
};

// The stages of every occurrence of a release, in manifest order, under one lock. Each
// transition wakes the stages waiting in wait(); those that give the fetch stage work (a
// download wanted, room freed, the decoder's end) also call the callback given.
class StageTable {
 public:
  StageTable(std::size_t occurrences, std::function<void()> wakeFetcher);

  Stage stage(std::size_t i) const;

  // Planned -> Wanted (the decoder).
  void want(std::size_t i);
  // The occurrences from `from` up to `to` that are Wanted.
  std::vector<std::size_t> wanted(std::size_t from, std::size_t to) const;
  // Planned, Wanted or Waiting -> Fetching: a request is in flight and holds its room until
  // released (a waiting download keeps the room its first request took).
  void fetching(std::size_t i);
  // Fetching -> Waiting: the transfer failed, another attempt follows after a wait.
  void waiting(std::size_t i);
  // Planned or Wanted -> Ready without a request: the outcome is known at once (an error, or a
  // partial file that already holds the whole chunk).
  void settle(std::size_t i, std::optional<Error> error, std::optional<ChunkDownload> download);
  // Fetching or Waiting -> Ended: the outcome (a failure, or the download to judge) and the
  // bytes to report. A download fetched once more reports nothing: its bytes were counted once.
  void ended(std::size_t i, std::optional<Error> error, std::optional<ChunkDownload> download,
             std::optional<std::int64_t> received);
  // The bytes an ended download has to report, once.
  std::optional<std::int64_t> toReport(std::size_t i);
  // Ended -> Ready, once reported.
  void reported(std::size_t i);
  // Ready -> Taken: the error or the download the decoder judges.
  Result<std::optional<ChunkDownload>> take(std::size_t i);
  // Taken -> Wanted, once per occurrence: the decoder asks for the whole chunk once more (its
  // partial file is gone). Its room is freed, the fetch stage takes it again. False when it was
  // asked for once more already.
  bool fetchAgain(std::size_t i);
  // The decoder has done with occurrence i (or given it up): its bytes in memory and its room
  // are freed.
  void release(std::size_t i);
  // The decoder has ended.
  void finish();

  bool finished() const;
  // Requests started and not yet released.
  std::size_t inFlight() const;
  // The first occurrence the decoder has not released.
  std::size_t front() const;

  // Waits for a change until `ready(stage of i)` holds; false when the context ends or
  // `pointless` holds first.
  template <class Ready, class Pointless>
  bool wait(std::size_t i, const Context& context, Ready ready, Pointless pointless) {
    std::unique_lock lock(mutex_);
    context.wait(changed_, lock, [&] { return ready(entries_[i].stage) || pointless(); });
    return ready(entries_[i].stage);
  }
  // Wakes wait() to look again (an error was recorded).
  void wake();

 private:
  struct Entry {
    Stage stage = Stage::Planned;
    bool room = false;   // counts against the requests in flight until released
    bool again = false;  // fetched once more from scratch
    std::optional<std::int64_t> received;
    std::optional<Error> error;
    std::optional<ChunkDownload> download;
  };
  // With the lock held: wakes the waiting stages, and the fetch stage too when it has work.
  void changed();
  void changedForFetcher();

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Entry> entries_;
  std::size_t inFlight_ = 0;
  std::size_t front_ = 0;
  bool finished_ = false;
  std::function<void()> wakeFetcher_;
};

}  // namespace sk::updater::internal
