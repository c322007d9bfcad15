#include "release/updater/transaction/decode_stage.h"

#include "release/updater/net/http.h"
#include "release/updater/store/chunk_download.h"

namespace sk::updater::internal {

DecodeStage::DecodeStage(const Context& context, const Plan& plan, const Config& config,
                         const Layout& layout, StageTable& table, FirstError& errors,
                         Keeper& keeper, Handoff& handoff, BufferPool& decoded)
    : context_(context),
      plan_(plan),
      layout_(layout),
      table_(table),
      errors_(errors),
      keeper_(keeper),
      handoff_(handoff),
      decoded_(decoded),
      fetchesAgain_(client(config)->resilience().Retries.Attempts > 1) {}

void DecodeStage::run() {
  for (std::size_t i = 0; i < plan_.size(); ++i) {
    const PlannedChunk& p = plan_[i];
    if (errors_.before(positionOf(p, Position::kFetch))) break;
    auto got = content(i);
    table_.release(i);
    if (!got) {
      errors_.record(positionOf(p, Position::kFetch), got.error());
      break;
    }
    if (auto e = context_.err()) {
      errors_.record(positionOf(p, Position::kWrite), *e);
      break;
    }
    if (!handoff_.push(std::move(*got), context_)) break;
  }
  keepDownloaded();
  table_.finish();
}

Result<Buffer> DecodeStage::content(std::size_t i) {
  const PlannedChunk& p = plan_[i];
  const Chunk& c = *p.chunk;
  if (auto e = context_.err()) return fail(*e);
  if (auto valid = chunkstep::check(c.SHA256, c.Size, c.CompressedSize); !valid) {
    return fail(valid.error());
  }
  if (p.source == Source::Repeat) {
    // The first occurrence's entry must have reached the cache.
    if (auto kept = keptAs_.find(c.SHA256); kept != keptAs_.end()) {
      if (!keeper_.waitFor(kept->second, context_, positionOf(p, Position::kFetch))) {
        return stopped();
      }
    }
  }
  if (!fromDownload(p.source)) {
    const auto paths = chunkstep::paths(layout_, c.SHA256);
    if (auto cached =
            chunkstep::readCached(paths, c.SHA256, c.Size, c.CompressedSize, decoder_, decoded_)) {
      return std::move(*cached);
    }
    // Not usable after all: downloaded like a missing entry.
    table_.want(i);
  }
  return downloaded(i);
}

Result<Buffer> DecodeStage::downloaded(std::size_t i) {
  const PlannedChunk& p = plan_[i];
  const auto ready = [](Stage s) { return s == Stage::Ready; };
  const auto pointless = [&] { return errors_.before(positionOf(p, Position::kFetch)); };
  for (;;) {
    if (!table_.wait(i, context_, ready, pointless)) return stopped();
    auto download = table_.take(i);
    if (!download) return fail(download.error());
    if (!*download) return stopped();
    auto verified = (*download)->verify(decoder_, decoded_);
    // Bytes that arrived whole but fail their check may have been damaged on the way (a proxy,
    // a flaky network card): the chunk is fetched once more from the start before the failure
    // stands. A failure of the disk is not the network's.
    if (!verified && !verified.error().is(ErrorKind::System) && fetchesAgain_ &&
        table_.fetchAgain(i)) {
      continue;
    }
    if (!verified) return fail(verified.error());
    keptAs_[p.chunk->SHA256] =
        keeper_.add(Keeper::KeepChunk{(*download)->paths(), positionOf(p, Position::kKeep)});
    return verified;
  }
}

Result<Buffer> DecodeStage::stopped() const {
  if (auto e = context_.err()) return fail(*e);
  return fail(Error::text("download abandoned"));
}

// The work has stopped (an error, a cancellation): downloads that completed and were reported
// are still verified and kept in the cache, as they would have been had they come one after
// another, so that the next run need not fetch them again.
void DecodeStage::keepDownloaded() {
  for (std::size_t i = 0; i < plan_.size(); ++i) {
    if (table_.stage(i) != Stage::Ready) continue;
    auto download = table_.take(i);
    if (download && *download && (*download)->verify(decoder_, decoded_)) {
      keeper_.add(Keeper::KeepChunk{(*download)->paths(), positionOf(plan_[i], Position::kKeep)});
    }
    table_.release(i);
  }
}

}  // namespace sk::updater::internal
