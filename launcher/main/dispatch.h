#pragma once
// The action dispatcher and everything the command line prints: the result record, the
// progress printer, the fatal path, the default root and the saved channel.
#include <chrono>
#include <cstdio>
#include <string>

#include "common/context.h"
#include "common/error.h"
#include "launcher/main/options.h"
#include "release/updater/formats/json_fields.h"
#include "release/updater/net/retry.h"
#include "release/updater/state.h"

namespace sk::launcher {

// The outcome of one action; every field is always written in the JSON form.
struct result {
  std::string Status;
  std::string Current;
  std::string Latest;
  std::string Channel;
  std::string Message;

  bool operator==(const result&) const = default;
};

constexpr auto jsonFields(const result*) {
  using json::field;
  return std::tuple{field("status", &result::Status), field("current", &result::Current),
                    field("latest", &result::Latest), field("channel", &result::Channel),
                    field("message", &result::Message)};
}

// The result as one compact JSON object (no newline).
std::string resultJson(const result& r);

// How long `check` may take.
inline constexpr std::chrono::seconds kCheckDeadline{20};

// Runs one action. On failure the error is the updater's or the dispatcher's, unchanged.
// `retries`, when set, hears of every retry of a request to the release server.
Result<result> perform(const Context& context, const updater::ProgressFn& progress,
                       const options& o, const updater::RetryFn& retries = {});

// Starts the installed game of `state` for o.channel, without waiting for it.
Result<void> launch(const updater::State& state, const options& o);

// LOCALAPPDATA, else the per-user cache folder, joined with "Skerriwind".
std::string defaultRoot();
// The saved channel of the installation at `root`: "beta" only when the installed state says
// exactly that, "stable" otherwise.
std::string readChannel(const std::string& root);

// One progress line: "download <digest>: 12.4 / 87.0 MB", the release's compressed bytes on this
// PC (what the cache and partial downloads held at the start, then every byte received; never
// more than the total) of the total, so the last line of a finished transaction shows the total
// twice.
std::string progressLine(const updater::Progress& p);
// The command line's progress callback: lines on standard error, nothing with -json.
updater::ProgressFn progressPrinter(const options& o);
// The command line's retry notices: "retrying <what> in N s: <cause>" on standard error, one
// line per retry; nothing with -json, like the progress.
updater::RetryFn retryPrinter(const options& o);

// Writes what the fatal path prints (the error record on `out` with -json, else the text on
// `err`); fatal() then ends the process with exit code 1.
void printFatal(const Error& error, const options& o, std::FILE* out, std::FILE* err);
[[noreturn]] void fatal(const Error& error, const options& o);

// The window, or on builds without one the explanation of why there is none.
Result<void> runUI(const options& o);

}  // namespace sk::launcher
