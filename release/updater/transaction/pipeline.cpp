#include "release/updater/transaction/pipeline.h"

#include <thread>

#include "release/updater/net/http.h"
#include "release/updater/transaction/decode_stage.h"
#include "release/updater/transaction/fetch_stage.h"
#include "release/updater/transaction/plan.h"
#include "release/updater/transaction/stages.h"
#include "release/updater/transaction/write_stage.h"

namespace sk::updater::internal {

Result<void> buildFiles(const Context& context, const Manifest& manifest,
                        const std::filesystem::path& staging, Progress& progress,
                        const ProgressFn& callback, const Config& config, const Layout& layout,
                        std::set<std::filesystem::path>& parents) {
  const Plan plan = makePlan(manifest, layout);
  HttpBatch batch(*client(config), kRequestsInFlight);
  StageTable table(plan.size(), [&batch] { batch.wakeup(); });
  FirstError errors;
  Keeper keeper(errors);
  Handoff handoff;
  // Bodies and decoded chunks reuse their buffers: no page faults and no zeroing per chunk.
  // A body is held from its answer until it is decoded, a few more than the requests in flight.
  BufferPool bodies(kRequestsInFlight + 2);
  BufferPool decoded(kDecodedBuffers);
  // An error may make a wait pointless: every stage that waits looks again.
  errors.onRecord([&] {
    table.wake();
    keeper.wake();
    batch.wakeup();
  });
  const Context::CancelHook wakeOnCancel = context.onCancel([&batch] { batch.wakeup(); });

  DecodeStage decode(context, plan, config, layout, table, errors, keeper, handoff, decoded);
  FetchStage fetch(context, plan, progress, callback, config, layout, table, errors, batch,
                   bodies);
  std::thread decoder([&] { decode.run(); });
  std::thread writer(
      [&] { writeFiles(context, manifest, staging, parents, handoff, keeper, errors); });
  fetch.run();
  decoder.join();
  handoff.close();
  writer.join();
  keeper.finish();
  if (auto e = errors.error()) return fail(*e);
  if (auto e = context.err()) return fail(*e);
  return {};
}

}  // namespace sk::updater::internal
