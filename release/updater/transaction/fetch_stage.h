#pragma once
// The install pipeline's fetch stage, on the calling thread: the downloads the plan asks for
// (and those the decoder asks for when a cache entry fails), several requests in flight at once
// through one batch, each fed into its chunk download; their bytes reported in manifest order.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>

#include "common/context.h"
#include "release/updater/config.h"
#include "release/updater/net/http.h"
#include "release/updater/net/retry.h"
#include "release/updater/state.h"
#include "release/updater/store/buffers.h"
#include "release/updater/transaction/plan.h"
#include "release/updater/transaction/stages.h"

namespace sk::updater::internal {

class FetchStage {
 public:
  FetchStage(const Context& context, const Plan& plan, Progress& progress,
             const ProgressFn& callback, const Config& config, const Layout& layout,
             StageTable& table,
             FirstError& errors, HttpBatch& batch, BufferPool& bodies);
  ~FetchStage();

  // Runs until the decoder has finished; every request still running is then stopped.
  void run();

 private:
  struct Transfer;

  void startAhead();
  void start(std::size_t i);
  Result<void> send(std::unique_ptr<Transfer> owned);
  void sendDue();
  void end(std::unique_ptr<Transfer> owned, const HttpBatch::Finished& finished);
  bool retryLater(std::unique_ptr<Transfer>& t, const Error& error);
  void forget(Transfer& t);
  void abandon(Transfer& t);
  void report(std::size_t ended);
  void reportOne(std::size_t i);
  void stopPointless();
  std::chrono::milliseconds pollWait() const;

  const Context& context_;
  const Plan& plan_;
  Progress& progress_;
  const ProgressFn& callback_;
  const Config& config_;
  const Layout& layout_;
  StageTable& table_;
  FirstError& errors_;
  HttpBatch& batch_;
  BufferPool& bodies_;  // the bodies held for the decoder
  Resilience resilience_;
  RetryClock waited_;  // the run's time spent waiting to retry
  std::map<HttpBatch::Id, std::unique_ptr<Transfer>> running_;
  // Downloads waiting to be sent again, by the time their wait ends. Each keeps the room of its
  // request among those in flight.
  std::multimap<Context::Clock::time_point, std::unique_ptr<Transfer>> waiting_;
  std::size_t next_ = 0;      // the occurrences the stage has passed
  std::size_t reported_ = 0;  // the occurrences the reports have passed
  std::size_t answered_ = 0;  // downloads whose answer has begun
};

}  // namespace sk::updater::internal
