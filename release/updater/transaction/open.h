#pragma once
// What every transaction on an installation root does first, written once: the configuration
// checked, the one HTTP client of the transaction made, the update lock taken, the installed
// state read (once, under the lock), and what a killed process left swept away by that state.
#include <optional>

#include "common/error.h"
#include "release/updater/config.h"
#include "release/updater/root/layout.h"
#include "release/updater/state.h"
#include "release/updater/store/atomic.h"

namespace sk::updater::internal {

struct Transaction {
  Config config;  // the caller's, with the transaction's client when it talks to the server
  Layout layout;
  UpdateLock lock;
  State installed;                // empty when nothing is installed
  MapForms forms;                 // how current.json held its marks, for a rewrite that keeps them
  std::optional<Error> notFound;  // the platform's not-found error when nothing is installed
};

// Whether the transaction talks to the release server: only then is the configuration
// validated and a client made (a rollback works from what is on disk alone).
enum class Network { Used, Unused };

// Errors: validate's (with Network::Used), lock's, and Status's other than a missing
// current.json (which gives an empty installed state and `notFound`).
Result<Transaction> openTransaction(const Config& config, Network network);

}  // namespace sk::updater::internal
