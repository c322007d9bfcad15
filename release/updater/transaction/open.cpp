/*
 * Prepares a transaction in a fixed order: configuration, lock, state, sweeps; a failure in the
 * first three returns before anything is swept.
 */
#include "release/updater/transaction/open.h"

#include "release/updater/platform/platform.h"
#include "release/updater/store/reclaim.h"
#include "release/updater/transaction/install_paths.h"

namespace sk::updater::internal {

Result<Transaction> openTransaction(const Config& given, Network network) {
  Config config = given;
  if (network == Network::Used) {
    if (auto valid = validate(given); !valid) return fail(valid.error());
    // One client, and so one connection cache, for every request of the transaction.
    config.Client = client(given);
  }
  Layout layout = Layout::of(config);
  auto held = lock(layout);
  if (!held) return fail(held.error());

  StatusResult read = readStatus(layout);
  std::optional<Error> notFound;
  if (read.error) {
    // A missing state file means nothing is installed yet, so the work goes on with an empty
    // state; other read errors end it.
    if (!platform::isNotFound(*read.error)) return fail(*read.error);
    notFound = std::move(read.error);
    read.state = State{};
  }
  // Both sweeps delete files, so they run under the lock and after the state is settled.
  removeStaleWrites(layout);
  removeLeftovers(layout, read.state);
  // The lock moves into the result, so it passes to the caller with the state read under it.
  return Transaction{std::move(config), std::move(layout), std::move(*held), std::move(read.state),
                     read.forms, std::move(notFound)};
}

}  // namespace sk::updater::internal
