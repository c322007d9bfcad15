#include "release/updater/transaction/fetch_stage.h"

#include <algorithm>

#include "release/updater/store/chunk_download.h"
#include "release/updater/transaction/pipeline.h"

namespace sk::updater::internal {
namespace {

using namespace std::chrono_literals;

// The longest wait for the network when nothing wakes the stage sooner: every change it waits
// for (a download wanted, room freed, an error, the decoder's end, a cancellation) wakes it at
// once, and the deadline ends it.
constexpr auto kLongestPoll = 1000ms;

}  // namespace

// One download in flight.
struct FetchStage::Transfer {
  std::size_t index = 0;
  std::optional<ChunkDownload> download;
  std::optional<Retries> retries;   // from its first failure on
  std::int64_t earlier = 0;         // bytes written by earlier transfers of this download
  std::size_t* answered = nullptr;  // counts the downloads whose answer has begun
  bool counted = false;

  void countAnswer() {
    if (!counted) ++*answered;
    counted = true;
  }
  bool body(const ResponseHead& head, std::span<const std::uint8_t> data) {
    countAnswer();
    return download->head(head) && download->body(data);
  }
};

FetchStage::FetchStage(const Context& context, const Plan& plan, Progress& progress,
                       const ProgressFn& callback, const Config& config,
                       const Layout& layout, StageTable& table, FirstError& errors,
                       HttpBatch& batch, BufferPool& bodies)
    : context_(context),
      plan_(plan),
      progress_(progress),
      callback_(callback),
      config_(config),
      layout_(layout),
      table_(table),
      errors_(errors),
      batch_(batch),
      bodies_(bodies),
      resilience_(client(config)->resilience()),
      waited_(resilience_.Retries.RunWaiting) {}

FetchStage::~FetchStage() = default;

void FetchStage::run() {
  while (!table_.finished()) {
    for (std::size_t i : table_.wanted(table_.front(), next_)) start(i);
    sendDue();
    startAhead();
    for (auto& finished : batch_.poll(pollWait())) {
      auto it = running_.find(finished.id);
      if (it == running_.end()) continue;
      auto t = std::move(it->second);
      running_.erase(it);
      end(std::move(t), finished);
    }
    stopPointless();
  }
  for (auto& [id, transfer] : running_) {
    batch_.cancel(id);
    abandon(*transfer);
  }
  running_.clear();
  for (auto& [due, transfer] : waiting_) abandon(*transfer);
  waiting_.clear();
  report(reported_);  // what ended behind a download still running when the work stopped
}

// Goes ahead in the plan while there is room for another request. The room grows with the
// answers: one request first, then one more for each answer begun, so that a transaction of one
// chunk opens one connection and nothing else is written before the first answer.
void FetchStage::startAhead() {
  while (next_ < plan_.size() && !errors_.before(positionOf(plan_[next_], Position::kFetch)) &&
         table_.inFlight() < std::min<std::size_t>(kRequestsInFlight, 1 + answered_)) {
    const std::size_t i = next_++;
    if (fromDownload(plan_[i].source)) start(i);
  }
  report(reported_);
}

// Requests an earlier error has made pointless stop here, and so do their waits to retry; their
// bytes stay for later.
void FetchStage::stopPointless() {
  const auto pointless = [&](const Transfer& t) {
    return errors_.before(positionOf(plan_[t.index], Position::kFetch)) || context_.done();
  };
  for (auto it = running_.begin(); it != running_.end();) {
    if (pointless(*it->second)) {
      batch_.cancel(it->first);
      abandon(*it->second);
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (pointless(*it->second)) {
      abandon(*it->second);
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
}

// How long to wait for the network: until woken, or the deadline.
std::chrono::milliseconds FetchStage::pollWait() const {
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPoll);
  if (const auto deadline = context_.deadline()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    wait = std::clamp(left + 1ms, 0ms, wait);
  }
  if (!waiting_.empty()) {
    const auto due = std::chrono::ceil<std::chrono::milliseconds>(waiting_.begin()->first -
                                                                  Context::Clock::now());
    wait = std::clamp(due, 0ms, wait);
  }
  return wait;
}

// Starts the download of occurrence i, or settles it at once when there is nothing to fetch.
void FetchStage::start(std::size_t i) {
  const Chunk& c = *plan_[i].chunk;
  if (auto e = context_.err()) return table_.settle(i, *e, std::nullopt);
  auto download = ChunkDownload::resume(layout_, config_.Server, c.SHA256, c.Size,
                                        c.CompressedSize, &bodies_);
  if (!download) return table_.settle(i, download.error(), std::nullopt);
  // A partial file already complete (a run stopped before its rename) is only verified.
  if (download->whole()) return table_.settle(i, std::nullopt, std::move(*download));
  auto owned = std::make_unique<Transfer>();
  owned->index = i;
  owned->answered = &answered_;
  owned->download = std::move(*download);
  if (auto sent = send(std::move(owned)); !sent) table_.settle(i, sent.error(), std::nullopt);
}

// Sends the request of a download (resuming its partial file); it runs until the batch reports
// its end.
Result<void> FetchStage::send(std::unique_ptr<Transfer> owned) {
  Transfer* t = owned.get();
  auto id = batch_.start(context_, t->download->url(), t->download->requestHeaders(),
                         [t](const ResponseHead& head, std::span<const std::uint8_t> data) {
                           return t->body(head, data);
                         });
  if (!id) return fail(id.error());
  running_.emplace(*id, std::move(owned));
  table_.fetching(t->index);
  return {};
}

// Sends again the downloads whose wait has ended, in the room each kept. One that cannot be
// sent ends with that failure, reporting what its earlier transfers wrote.
void FetchStage::sendDue() {
  while (!waiting_.empty() && waiting_.begin()->first <= Context::Clock::now()) {
    auto t = std::move(waiting_.begin()->second);
    waiting_.erase(waiting_.begin());
    const std::size_t i = t->index;
    const std::int64_t earlier = t->earlier;
    if (auto sent = send(std::move(t)); !sent) {
      table_.ended(i, sent.error(), std::nullopt,
                   earlier > 0 ? std::optional(earlier) : std::nullopt);
      report(i);
    }
  }
}

// After a failed transfer: when the failure may pass and the retries allow, the download waits,
// then is sent again, resuming from its partial file (at once when the broken transfer had
// delivered bytes). A server that answers 503 or 429 is overloaded: the room for requests in
// flight is halved (each answer that follows lets one more in again), so that the retries do
// not keep it overloaded.
bool FetchStage::retryLater(std::unique_ptr<Transfer>& t, const Error& error) {
  if (context_.done() || errors_.before(positionOf(plan_[t->index], Position::kFetch))) {
    return false;
  }
  if (!t->retries) t->retries.emplace(resilience_.Retries, waited_);
  const auto now = Context::Clock::now();
  const auto received = static_cast<std::int64_t>(t->download->received());
  // A transfer that broke after bytes of the body arrived met a cut line, not a busy server:
  // it resumes at once (the jitter's lower end), unless the server asked for a wait.
  const double unit = received > 0 ? 0.0 : jitterUnit();
  const auto wait = t->retries->next(t->download->transient(), t->download->retryAfter(), unit,
                                     now, context_.deadline());
  if (!wait) return false;
  const int status = t->download->status();
  if (!t->download->restart()) return false;
  t->earlier += received;
  t->counted = false;  // its next answer counts again
  if (status == 503 || status == 429) answered_ /= 2;
  if (resilience_.OnRetry) {
    resilience_.OnRetry({"chunk " + plan_[t->index].chunk->SHA256, *wait, error});
  }
  table_.waiting(t->index);
  waiting_.emplace(now + *wait, std::move(t));
  return true;
}

// A download has ended: a failure that may pass is retried; otherwise the outcome and the bytes
// to report go to the table, in fetchChunk's terms, and the reports follow in manifest order.
// The bytes of every transfer of a download are reported once, when it ends for good.
void FetchStage::end(std::unique_ptr<Transfer> owned, const HttpBatch::Finished& finished) {
  Transfer& t = *owned;
  t.countAnswer();
  auto outcome = t.download->end(finished.head, finished.error);
  forget(t);
  if (!outcome && retryLater(owned, outcome.error())) return;
  // A download the cancellation stopped is not reported: the operation has ended.
  const bool stopped =
      finished.error && context_.done() &&
      (finished.error->is(ErrorKind::Cancelled) || finished.error->is(ErrorKind::Deadline));
  std::optional<std::int64_t> received;
  if ((t.download->accepted() || t.earlier > 0) && !stopped) {
    received = t.earlier + static_cast<std::int64_t>(t.download->received());
  }
  if (outcome) {
    table_.ended(t.index, std::nullopt, std::move(t.download), received);
  } else {
    table_.ended(t.index, outcome.error(), std::nullopt, received);
  }
  report(t.index);
}

// An answer that started the partial file over threw away what it held: bytes that earlier
// transfers of this download wrote no longer count as downloaded, and those a previous run left
// no longer count as held, so that the amount never runs ahead of what is on this PC.
void FetchStage::forget(Transfer& t) {
  auto discarded = static_cast<std::int64_t>(t.download->discarded());
  if (discarded == 0) return;
  const std::int64_t fromEarlier = std::min(discarded, t.earlier);
  t.earlier -= fromEarlier;
  discarded -= fromEarlier;
  progress_.HeldBytes = std::max<std::int64_t>(0, progress_.HeldBytes - discarded);
}

// A download stopped because its result can no longer matter. What it wrote stays in the
// partial file for the next run; it is not reported, as it did not end.
void FetchStage::abandon(Transfer& t) {
  t.download->abandon();
  table_.ended(t.index, context_.err().value_or(Error::text("download abandoned")), std::nullopt,
               std::nullopt);
  report(t.index);
}

void FetchStage::reportOne(std::size_t i) {
  if (auto bytes = table_.toReport(i)) {
    progress_.DownloadedBytes += *bytes;
    progress_.Path = plan_[i].chunk->SHA256;
    if (callback_) callback_(progress_);
  }
  table_.reported(i);
}

// Reports ended downloads in manifest order, and only then lets the decoder use them, so that
// the reports follow the order of the files. A download the decoder asked for after the reports
// had passed its place is reported as it ends.
void FetchStage::report(std::size_t ended) {
  if (ended < reported_) return reportOne(ended);
  while (reported_ < next_) {
    const Stage stage = table_.stage(reported_);
    if (stage == Stage::Fetching || stage == Stage::Waiting) return;
    if (stage == Stage::Ended) reportOne(reported_);
    ++reported_;
  }
}

}  // namespace sk::updater::internal
