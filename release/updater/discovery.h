#pragma once
// Release discovery: the newest signed release of the configured channel, refused when it
// would take the installation backwards.
#include <string>

#include "common/context.h"
#include "common/error.h"
#include "release/updater/config.h"
#include "release/updater/formats/manifest.h"
#include "release/updater/state.h"

namespace sk::updater {

struct LatestRelease {
  std::string Envelope;  // the bytes of latest.json exactly as received
  Manifest Release;      // verified
};

// Fetches <Server>/<Channel>/latest.json, verifies it with the configured key, checks its
// channel and applies the high-water rule against the installed state: a sequence above the
// channel's mark is accepted, one equal to it only when the envelope bytes hash to the mark's
// hash, a lower one never. Errors: validate's, the HTTP client's, "manifest HTTP %d", Verify's,
// "release channel mismatch", Status's (a missing current.json means no marks), "stale or
// conflicting signed release; use explicit rollback". Writes nothing and takes no lock.
Result<LatestRelease> latest(const Context& context, const Config& config);
// latest() against the installed state given (read by a transaction under its lock) instead of
// reading current.json; the Status errors do not occur.
Result<LatestRelease> latest(const Context& context, const Config& config, const State& installed);

// latest() for the check action: a State holding only the release's Version, Channel and
// Sequence.
Result<State> Check(const Context& context, const Config& config);

}  // namespace sk::updater
