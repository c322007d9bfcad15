/*
 * Holds what the pipeline's threads share: the earliest error by position, and a table of stages
 * guarded by one mutex. A downloaded occurrence passes through fetching, ended, reported, take and
 * release, while settle leads straight to take without a request. Room is counted in inFlight_
 * from the first fetching until release or fetchAgain, and the entry's flag keeps it from being
 * counted or freed twice.
 */
#include "release/updater/transaction/stages.h"

#include <algorithm>

namespace sk::updater::internal {

// Errors may arrive in any order. One at file 1, chunk 5 replaces one at file 2, chunk 0, but not
// the reverse; at equal positions the one recorded first stays.
void FirstError::record(Position at, Error error) {
  {
    std::lock_guard lock(mutex_);
    if (!first_ || at < first_->first) first_.emplace(at, std::move(error));
  }
  // Called after the lock is dropped: Keeper::waitFor calls before() while holding its own mutex,
  // so a callback that takes that mutex from inside this lock could deadlock.
  if (wake_) wake_();
}

bool FirstError::before(Position at) const {
  std::lock_guard lock(mutex_);
  return first_ && first_->first < at;
}

std::optional<Error> FirstError::error() const {
  std::lock_guard lock(mutex_);
  if (!first_) return std::nullopt;
  return first_->second;
}

StageTable::StageTable(std::size_t occurrences, std::function<void()> wakeFetcher)
    : entries_(occurrences), wakeFetcher_(std::move(wakeFetcher)) {}

void StageTable::changed() { changed_.notify_all(); }

// The callback runs with mutex_ held, so it must not call back into the table: the mutex is not
// recursive.
void StageTable::changedForFetcher() {
  changed_.notify_all();
  if (wakeFetcher_) wakeFetcher_();
}

Stage StageTable::stage(std::size_t i) const {
  std::lock_guard lock(mutex_);
  return entries_[i].stage;
}

void StageTable::want(std::size_t i) {
  std::lock_guard lock(mutex_);
  if (entries_[i].stage == Stage::Planned) entries_[i].stage = Stage::Wanted;
  changedForFetcher();
}

std::vector<std::size_t> StageTable::wanted(std::size_t from, std::size_t to) const {
  std::lock_guard lock(mutex_);
  std::vector<std::size_t> found;
  for (std::size_t i = from; i < to && i < entries_.size(); ++i) {
    if (entries_[i].stage == Stage::Wanted) found.push_back(i);
  }
  return found;
}

void StageTable::fetching(std::size_t i) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[i];
  e.stage = Stage::Fetching;
  // An attempt after Waiting still has its room, so it is not counted again.
  if (!e.room) {
    e.room = true;
    ++inFlight_;
  }
  changed();
}

void StageTable::waiting(std::size_t i) {
  std::lock_guard lock(mutex_);
  if (entries_[i].stage == Stage::Fetching) entries_[i].stage = Stage::Waiting;
  changed();
}

void StageTable::settle(std::size_t i, std::optional<Error> error,
                        std::optional<ChunkDownload> download) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[i];
  e.stage = Stage::Ready;
  e.error = std::move(error);
  e.download = std::move(download);
  changed();
}

void StageTable::ended(std::size_t i, std::optional<Error> error,
                       std::optional<ChunkDownload> download,
                       std::optional<std::int64_t> received) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[i];
  // No waiter is woken here; reported() does that when it makes the entry Ready.
  e.stage = Stage::Ended;
  e.error = std::move(error);
  e.download = std::move(download);
  e.received = e.again ? std::nullopt : received;
}

std::optional<std::int64_t> StageTable::toReport(std::size_t i) {
  std::lock_guard lock(mutex_);
  auto received = entries_[i].received;
  entries_[i].received.reset();
  return received;
}

void StageTable::reported(std::size_t i) {
  std::lock_guard lock(mutex_);
  if (entries_[i].stage == Stage::Ended) entries_[i].stage = Stage::Ready;
  changed();
}

Result<std::optional<ChunkDownload>> StageTable::take(std::size_t i) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[i];
  e.stage = Stage::Taken;
  if (e.error) return fail(*e.error);
  auto download = std::move(e.download);
  // A moved-from optional still has a value; without the reset, release() would call dropHeldBody
  // on the emptied download.
  e.download.reset();
  return download;
}

bool StageTable::fetchAgain(std::size_t i) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[i];
  if (e.again || e.stage != Stage::Taken) return false;
  e.again = true;
  e.stage = Stage::Wanted;
  e.error.reset();
  e.download.reset();
  // Giving the room back here lets fetching() count the new request like a first one.
  if (e.room) {
    e.room = false;
    --inFlight_;
  }
  changedForFetcher();
  return true;
}

void StageTable::release(std::size_t i) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[i];
  // A download given up before the decoder took it may still be kept in the cache after the
  // work stops: only its bytes in memory go.
  if (e.download) e.download->dropHeldBody();
  if (e.room) {
    e.room = false;
    --inFlight_;
  }
  // The front only moves forward: releasing 4 and then 2 leaves it at 5.
  front_ = std::max(front_, i + 1);
  changedForFetcher();
}

void StageTable::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changedForFetcher();
}

bool StageTable::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::size_t StageTable::inFlight() const {
  std::lock_guard lock(mutex_);
  return inFlight_;
}

std::size_t StageTable::front() const {
  std::lock_guard lock(mutex_);
  return front_;
}

void StageTable::wake() {
  // Taking the lock keeps the notification from falling between a waiter's check and its sleep,
  // where it would be lost.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

}  // namespace sk::updater::internal
