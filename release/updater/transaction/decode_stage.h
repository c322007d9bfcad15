#pragma once
// The install pipeline's decode stage, on a thread of its own: each chunk occurrence in
// manifest order, read from the cache or taken from its download, checked before use and handed
// to the writer; every verified download handed to the keeper to be kept in the cache.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "release/updater/config.h"
#include "release/updater/store/chunks.h"
#include "release/updater/transaction/plan.h"
#include "release/updater/transaction/stages.h"
#include "release/updater/transaction/write_stage.h"

namespace sk::updater::internal {

class DecodeStage {
 public:
  // Decoded chunks go to the writer in buffers from `decoded`.
  DecodeStage(const Context& context, const Plan& plan, const Config& config,
              const Layout& layout, StageTable& table,
              FirstError& errors, Keeper& keeper, Handoff& handoff, BufferPool& decoded);

  // Runs to the end of the plan or the first error, then marks the table finished.
  void run();

 private:
  Result<Buffer> content(std::size_t i);
  Result<Buffer> downloaded(std::size_t i);
  Result<Buffer> stopped() const;
  void keepDownloaded();

  const Context& context_;
  const Plan& plan_;
  const Layout& layout_;
  StageTable& table_;
  FirstError& errors_;
  Keeper& keeper_;
  Handoff& handoff_;
  BufferPool& decoded_;
  Decoder decoder_;
  bool fetchesAgain_;  // a chunk whose bytes fail their check is fetched once more
  std::unordered_map<std::string_view, std::uint64_t> keptAs_;  // digest -> keeper task
};

}  // namespace sk::updater::internal
